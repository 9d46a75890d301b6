/*
 * Runs the loader against the real C library and a file name that does not exist, covering
 * success, a missing library and a missing function.
 */
#include "sdk/utils/dynamic_library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace kelp::sdk::utils {
namespace {

TEST(DynamicLibraryTest, ResolvesFunctionsAndReportsWhatIsMissing) {
  const Expected<void*> missing = OpenLibrary("libkelp-no-such-library.so.1", "unused");
  ASSERT_FALSE(missing);
  // The fallback text lacks the file name, so finding it shows that the loader's own reason was
  // passed on.
  EXPECT_NE(missing.error().Message().find("libkelp-no-such-library.so.1"), std::string::npos)
      << missing.error().Message();

  // The C library is in every process, so opening it only adds a reference.
  const Expected<void*> libc = OpenLibrary("libc.so.6", "unused");
  ASSERT_TRUE(libc) << libc.error().Message();
  decltype(&std::strlen) length = nullptr;
  decltype(&std::atoi) toInt = nullptr;
  ASSERT_TRUE(ResolveAll(*libc, {{"strlen", length}, {"atoi", toInt}}));
  EXPECT_EQ(length("kelp"), 4u);
  EXPECT_EQ(toInt("-3"), -3);

  decltype(&std::strlen) found = nullptr;
  // Starts out non-null so that a stray write, even of null, would show in the last check.
  decltype(&std::strlen) untouched = &std::strlen;
  EXPECT_FALSE(ResolveAll(*libc, {{"strlen", found}, {"kelp_no_such_function", untouched}}));
  EXPECT_NE(found, nullptr) << "the functions before the missing one are filled";
  EXPECT_EQ(untouched, &std::strlen);
}

}  // namespace
}  // namespace kelp::sdk::utils
