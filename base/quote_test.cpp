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
      {"C1 control characters", "a\xc2\x80\xc2\x9b" "b\xc2\xa0", "\"a\\u0080\\u009bb\xc2\xa0\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.input), c.want);
  }
}

}  // namespace
}  // namespace kelp
