/*
 * Checks JoinPath over a table of pairs, and CleanPath mostly through it; only the empty path is
 * passed to CleanPath directly.
 */
#include "pkg/util/filepath.hpp"

#include <gtest/gtest.h>

namespace kelp::util {
namespace {

TEST(FilePathTest, CleanAndJoin) {
  struct Case {
    std::string a;
    std::string b;
    std::string want;
  };
  // The last row shows that a backslash is no separator: the Windows-style text stays one part,
  // and "/" joins the next.
  const Case cases[] = {
      {"/home/u", ".kelp", "/home/u/.kelp"},   {"/home/u/", "/config", "/home/u/config"},
      {"a//b", "./c/", "a/b/c"},               {"/a/b", "../c", "/a/c"},
      {"/", "..", "/"},                        {"", "x", "x"},
      {"x", "", "x"},                          {"", "", ""},
      {"..", "a", "../a"},                     {"C:\\Users\\u", ".kelp", "C:\\Users\\u/.kelp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " + " + c.b);
    EXPECT_EQ(JoinPath(c.a, c.b), c.want);
  }
  EXPECT_EQ(CleanPath(""), ".");
}

}  // namespace
}  // namespace kelp::util
