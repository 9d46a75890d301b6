#include "pkg/util/utf8.hpp"

#include <gtest/gtest.h>

namespace kelp::util {
namespace {

TEST(DecodeRuneTest, DecodesValidAndRejectsInvalidSequences) {
  struct Case {
    const char* name;
    std::string input;
    char32_t rune;
    std::size_t size;
    bool valid;
  };
  const Case cases[] = {
      {"ascii", "a", U'a', 1, true},
      {"two bytes", "\xC3\xA9", U'\u00E9', 2, true},
      {"three bytes", "\xE5\x90\x8D", U'\u540D', 3, true},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"highest code point", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"line separator", "\xE2\x80\xA8", U'\u2028', 3, true},
      {"stray continuation byte", "\x80", kReplacementRune, 1, false},
      {"overlong two bytes", "\xC0\x80", kReplacementRune, 1, false},
      {"overlong three bytes", "\xE0\x80\x80", kReplacementRune, 1, false},
      {"surrogate", "\xED\xA0\x80", kReplacementRune, 1, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kReplacementRune, 1, false},
      {"truncated sequence", "\xE5\x90", kReplacementRune, 1, false},
      {"bad third byte", "\xE5\x90\x41", kReplacementRune, 1, false},
      {"byte never used", "\xFF", kReplacementRune, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedRune got = DecodeRune(c.input);
    EXPECT_EQ(got.Rune, c.rune);
    EXPECT_EQ(got.Size, c.size);
    EXPECT_EQ(got.Valid, c.valid);
    // A text of one sequence is valid exactly when that sequence is.
    EXPECT_EQ(IsValidUtf8(c.input), c.valid);
  }
}

TEST(IsValidUtf8Test, ChecksEverySequenceOfALongerText) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("a\xC3\xA9\xE5\x90\x8D\xF0\x9F\x98\x80z"));
  // One broken sequence after, between and before valid ones, and one cut
  // short by the end of the text.
  EXPECT_FALSE(IsValidUtf8("ab\x80"));
  EXPECT_FALSE(IsValidUtf8("\xC3\xA9\xED\xA0\x80\xC3\xA9"));
  EXPECT_FALSE(IsValidUtf8("\xF0\x9F\x98x"));
  EXPECT_FALSE(IsValidUtf8("abc\xE5\x90"));
}

TEST(CountRunesTest, CountsCodePointsAndInvalidBytes) {
  EXPECT_EQ(CountRunes(""), 0u);
  EXPECT_EQ(CountRunes("abc"), 3u);
  EXPECT_EQ(CountRunes("名前é😀"), 4u);
  EXPECT_EQ(CountRunes("\xE5\x90x\xff"), 4u);  // two bytes of a broken sequence, 'x', 0xFF
  // Long ASCII runs are counted in blocks; what comes before, between and
  // after the blocks must still count.
  EXPECT_EQ(CountRunes("abcdefgh"), 8u);
  EXPECT_EQ(CountRunes("abcdefgh名ijklmnop"), 17u);
  EXPECT_EQ(CountRunes("abcdefg名hijklmnopq"), 18u);
  EXPECT_EQ(CountRunes("名abcdefghijklmnop\xff"), 18u);
  EXPECT_EQ(CountRunes("abcdefghijklmnop\xE5\x90"), 18u);
}

}  // namespace
}  // namespace kelp::util
