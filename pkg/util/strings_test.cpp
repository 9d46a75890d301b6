/*
 * Checks Split against a table of texts, comparing the number, order and content of the parts.
 */
#include "pkg/util/strings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelp::util {
namespace {

TEST(SplitTest, KeepsEveryPartIncludingEmptyOnes) {
  struct Case {
    const char* name;
    std::string_view text;
    char separator;
    std::vector<std::string_view> want;
  };
  // The NUL case passes the length 3, because a view made from the literal alone would end at the
  // NUL and hold just "a".
  const Case cases[] = {
      {"empty text", "", ',', {""}},
      {"no separator", "abc", ',', {"abc"}},
      {"plain", "a,b,c", ',', {"a", "b", "c"}},
      {"separator at the start", ",a", ',', {"", "a"}},
      {"separator at the end", "a,", ',', {"a", ""}},
      {"only a separator", ",", ',', {"", ""}},
      {"repeated separators", "a,,b", ',', {"a", "", "b"}},
      {"other separators stay", "k=v,x", '=', {"k", "v,x"}},
      {"nul separator", std::string_view("a\0b", 3), '\0', {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Split(c.text, c.separator), c.want);
  }
}

}  // namespace
}  // namespace kelp::util
