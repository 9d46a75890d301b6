// The endpoint caches and mapping table live as long as the process. Every
// test of the client library starts with them empty, as the program starts
// with them, so that no test depends on which ran before it in the same
// process (gtest's --gtest_repeat and --gtest_shuffle run many in one).
#include "sdk/endpoints/cache.hpp"

#include <gtest/gtest.h>

namespace kelp::sdk::testing {
namespace {

class FreshEndpoints : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { endpoints::ForgetEndpoints(); }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshEndpoints);
  return true;
}();

}  // namespace
}  // namespace kelp::sdk::testing
