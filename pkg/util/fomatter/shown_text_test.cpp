#include "pkg/util/fomatter/shown_text.hpp"

#include <gtest/gtest.h>

namespace kelp::util::fomatter {
namespace {

TEST(ShownTextTest, EscapesWhatCouldActOnTheTerminalOrHide) {
  const struct {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"plain ASCII, quotes kept", "vnd-1 \"a\" 'b' <c>&", "vnd-1 \"a\" 'b' <c>&"},
      {"letters, symbols and spaces of other scripts kept", "名前 é ✅ 😀 a\xc2\xa0" "b",
       "名前 é ✅ 😀 a\xc2\xa0" "b"},
      {"backslash doubled", "a\\b", "a\\\\b"},
      {"text spelling an escape is not one", "\\x1b[31m \\u202e", "\\\\x1b[31m \\\\u202e"},
      {"C0 controls and DEL", std::string("t\tn\ne\x1b[0m\x7fz\0", 12), "t\\tn\\ne\\x1b[0m\\x7fz\\x00"},
      {"C1 control", "a\xc2\x9b" "31m", "a\\u009b31m"},
      {"bidirectional override and isolate", "abc\xe2\x80\xae" "def\xe2\x81\xa6",
       "abc\\u202edef\\u2066"},
      {"zero-width space and joiner", "a\xe2\x80\x8b" "b\xe2\x80\x8d" "c", "a\\u200bb\\u200dc"},
      {"byte order mark", "\xef\xbb\xbfid", "\\ufeffid"},
      {"soft hyphen", "ab\xc2\xad" "cd", "ab\\u00adcd"},
      {"format character above the BMP", "x\xf3\xa0\x80\x81y", "x\\U000e0001y"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a\\u2028b\\u2029c"},
      {"invalid UTF-8, byte by byte", "\xff" "a\xe2\x80", "\\xffa\\xe2\\x80"},
      {"surrogate encoded in UTF-8", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShownText(c.input), c.want);
    std::string appended = "head|";
    AppendShownText(appended, c.input);
    EXPECT_EQ(appended, "head|" + c.want);
  }
}

}  // namespace
}  // namespace kelp::util::fomatter
