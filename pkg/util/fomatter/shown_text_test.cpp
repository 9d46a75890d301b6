/*
 * Checks the escaping of shown text from two sides. A table of fixed inputs pins the exact output,
 * through both the returning and the appending function. A second test builds random texts from
 * awkward pieces, reads the escapes back and compares with the original, then walks the shown text
 * rune by rune for characters of four forbidden categories.
 */
#include "pkg/util/fomatter/shown_text.hpp"

#include "pkg/util/utf8.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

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
    // Starting from a non-empty text shows that appending keeps what is already there.
    std::string appended = "head|";
    AppendShownText(appended, c.input);
    EXPECT_EQ(appended, "head|" + c.want);
  }
}

// Reads the escapes back: the text a shown text stands for.
std::string Unescaped(std::string_view shown) {
  std::string out;
  const auto hex = [&](std::size_t at, std::size_t digits) {
    return static_cast<std::uint32_t>(std::stoul(std::string(shown.substr(at, digits)), nullptr, 16));
  };
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      out.push_back(shown[i]);
      continue;
    }
    const char kind = shown[++i];
    // Pairs of an escape's letter and the character it stands for.
    const std::string_view simple = "\\\\a\ab\bf\fn\nr\rt\tv\v";
    // Letters sit at even places and their characters one after: 'n' is found at 8 and the line
    // feed at 9. An odd place is a control character, which names no escape.
    if (const auto at = simple.find(kind); at != std::string_view::npos && at % 2 == 0) {
      out.push_back(simple[at + 1]);
    } else if (kind == 'x') {
      // Gives back one raw byte, not a code point, so \xff becomes the invalid byte 0xFF again.
      // The index stops on the last digit, since the loop steps once more.
      out.push_back(static_cast<char>(hex(i + 1, 2)));
      i += 2;
    } else {
      const std::size_t digits = kind == 'u' ? 4 : 8;
      utf8proc_uint8_t bytes[4];
      const auto size = utf8proc_encode_char(static_cast<utf8proc_int32_t>(hex(i + 1, digits)), bytes);
      out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
      i += digits;
    }
  }
  return out;
}

// Any text can be read back from what is shown, so no two values look
// alike, and nothing shown is a control, format or separator character.
TEST(ShownTextTest, EveryValueReadsBackAndHidesNothing) {
  const std::vector<std::string> pieces = {
      "a", "\\", "\\x1b", "\\u202e", "x", "\x1b", "\n", "\t", std::string(1, '\0'), "\x7f",
      "\xc2\x85", "\xe2\x80\xae", "\xe2\x80\x8b", "\xef\xbb\xbf", "\xe2\x80\xa8", "\xf3\xa0\x80\x81",
      "名", "é", "😀", "\xff", "\xc3", "\xe2\x80", "\xed\xa0\x80", "u", "0", "\\\\"};
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(20270104);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    // Zero to seven pieces, so the empty text can occur too. Neighbours can combine: a backslash
    // followed by "u" and "0" looks like the start of an escape.
    for (std::size_t n = random() % 8; n > 0; --n) text += pieces[random() % pieces.size()];
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::string shown = ShownText(text);
    EXPECT_EQ(Unescaped(shown), text);
    for (std::size_t i = 0; i < shown.size();) {
      const DecodedRune rune = DecodeRune(std::string_view(shown).substr(i));
      // Invalid input bytes are shown as ASCII escapes, so the shown text must decode throughout;
      // otherwise the test ends here, before the rune is used.
      ASSERT_TRUE(rune.Valid);
      const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(rune.Rune));
      EXPECT_NE(category, UTF8PROC_CATEGORY_CC);
      EXPECT_NE(category, UTF8PROC_CATEGORY_CF);
      EXPECT_NE(category, UTF8PROC_CATEGORY_ZL);
      EXPECT_NE(category, UTF8PROC_CATEGORY_ZP);
      i += rune.Size;
    }
  }
}

}  // namespace
}  // namespace kelp::util::fomatter
