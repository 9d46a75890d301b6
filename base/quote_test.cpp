#include "base/quote.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

TEST(QuoteTest, EscapesLikeTheMessagesExpect) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "dev", "\"dev\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"control characters", std::string("t\tn\nz\x01", 6), "\"t\\tn\\nz\\x01\""},
      {"utf8 kept", "名字", "\"名字\""},
      {"invalid utf8 escaped", "\xff" "a", "\"\\xffa\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.input), c.want);
  }
}

}  // namespace
}  // namespace kelp
