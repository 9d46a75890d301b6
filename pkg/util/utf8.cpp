/*
 * Decodes UTF-8 strictly, one code point at a time. DecodeRune does the checking, and the other
 * two functions walk a text by the size it reports, handling plain ASCII themselves for speed. A
 * failed decode still has size 1, so CountRunes always moves forward, while IsValidUtf8 stops at
 * the first failure.
 */
#include "pkg/util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kelp::util {
namespace {

bool IsContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

}  // namespace

DecodedRune DecodeRune(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  const DecodedRune invalid{kReplacementRune, 1, false};
  if (first < 0x80) {
    return {first, 1, true};
  }
  // The allowed range of the second byte depends on the first: it is what
  // rules out overlong forms, surrogates and values above U+10FFFF.
  std::size_t size = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t rune = 0;
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which would be
  // overlong.
  if (first >= 0xC2 && first <= 0xDF) {
    size = 2;
    rune = first & 0x1Fu;
  } else if (first >= 0xE0 && first <= 0xEF) {
    size = 3;
    rune = first & 0x0Fu;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    size = 4;
    rune = first & 0x07u;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return invalid;
  }
  // The size test must come first: byte(1) may lie past the end when the text is cut short.
  if (text.size() < size || !IsContinuation(byte(1), low, high)) {
    return invalid;
  }
  rune = (rune << 6) | (byte(1) & 0x3Fu);
  for (std::size_t i = 2; i < size; ++i) {
    if (!IsContinuation(byte(i))) {
      return invalid;
    }
    // Each byte adds six low bits: E5 90 8D gives 0x5, then 0x150, then 0x540D.
    rune = (rune << 6) | (byte(i) & 0x3Fu);
  }
  return {rune, size, true};
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedRune decoded = DecodeRune(text.substr(i));
    if (!decoded.Valid) {
      return false;
    }
    i += decoded.Size;
  }
  return true;
}

std::size_t CountRunes(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII are counted eight bytes at a time.
    while (i + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, sizeof word);
      // A set top bit in any of the eight bytes means non-ASCII. The mask is the same for every
      // byte, so byte order does not matter.
      if ((word & 0x8080808080808080ULL) != 0) {
        break;
      }
      i += 8;
      count += 8;
    }
    if (i == text.size()) {
      break;
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else {
      i += DecodeRune(text.substr(i)).Size;
    }
    ++count;
  }
  return count;
}

}  // namespace kelp::util
