#pragma once

#include <cstddef>
#include <string_view>

namespace kelp::util {

// One code point read from the front of a UTF-8 text.
struct DecodedRune {
  char32_t Rune = 0;
  std::size_t Size = 0;  // bytes consumed, at least 1 for a non-empty text
  bool Valid = false;
};

inline constexpr char32_t kReplacementRune = 0xFFFD;

// Decodes the first code point of `text`, which must not be empty. Invalid
// input (a stray continuation byte, an overlong form, a surrogate, a value
// above U+10FFFF or a truncated sequence) yields an invalid result of size 1,
// so a loop over a broken text moves on one byte at a time.
DecodedRune DecodeRune(std::string_view text);

// Whether all of `text` is well-formed UTF-8, that is, DecodeRune accepts
// every code point in it.
bool IsValidUtf8(std::string_view text);

// The number of code points in `text`; each invalid byte counts as one.
std::size_t CountRunes(std::string_view text);

}  // namespace kelp::util
