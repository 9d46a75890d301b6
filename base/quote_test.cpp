/*
 * Checks the escaping functions with tables of inputs and exact expected texts. One table covers
 * quoting, one covers escaping without quoting, and one covers the variant that keeps line feeds.
 * Each row is traced by its name, so a failure tells which case broke.
 */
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
  // The control character row gives its length, 6, explicitly. The literal "\xff" "a" is split
  // because a hex escape would otherwise take the following a as another digit. In the last row
  // U+00A0 stays as it is, being the first code point after the C1 range.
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

TEST(EscapeControlsTest, KeepsTextButNotControls) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // The NUL row needs its explicit length of 3, or the string would end at the NUL. With nine
  // bytes, the first eight-byte load covers offsets 0 to 7 and the last one 1 to 8, so only the
  // last load sees the control at offset 8.
  const Case cases[] = {
      {"plain, quotes and backslashes kept", "a \"b\" \\c", "a \"b\" \\c"},
      {"utf8 kept", "名字 ✅ é", "名字 ✅ é"},
      {"terminal sequences", "evil\x1b[31mRED\x1b]0;owned\x07", "evil\\x1b[31mRED\\x1b]0;owned\\a"},
      {"line breaks and tabs", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"DEL and C1", "x\x7fy\xc2\x9bz", "x\\x7fy\\u009bz"},
      {"invalid utf8", "\xff\xc3", "\\xff\\xc3"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      // Long runs are checked eight bytes at a time: a control at any place.
      {"long plain run", "abcdefghijklmnop~ 0123456789", "abcdefghijklmnop~ 0123456789"},
      {"control late in a long run", "abcdefghijklmno\x1fq", "abcdefghijklmno\\x1fq"},
      {"DEL late in a long run", "abcdefgh\x7fijklmnop", "abcdefgh\\x7fijklmnop"},
      {"C1 late in a long run", "abcdefghijklm\xc2\x85", "abcdefghijklm\\u0085"},
      {"control in a short text", "ab\x01", "ab\\x01"},
      {"empty", "", ""},
      {"exactly eight, control last", "abcdefg\x1b", "abcdefg\\x1b"},
      {"nine, control in the overlap", "abcdefgh\x1b", "abcdefgh\\x1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeControls(c.input), c.want);
    // The check must agree with the escaping: it reports controls exactly when the output differs
    // from the input.
    EXPECT_EQ(HasControls(c.input), c.input != c.want);
  }
}

TEST(EscapeControlsTest, KeepingLinesKeepsOnlyLineFeeds) {
  const struct {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"lines kept", "SDK.ServerError\nErrorCode: X\n", "SDK.ServerError\nErrorCode: X\n"},
      {"carriage return escaped", "Message: ok\r\nFAKE: line", "Message: ok\\r\nFAKE: line"},
      {"sequences on every line", "\x1b[2J\nb\x07\n\xc2\x9b", "\\x1b[2J\nb\\a\n\\u009b"},
      {"empty lines", "\n\n", "\n\n"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeControlsKeepingLines(c.input), c.want);
  }
}

}  // namespace
}  // namespace kelp
