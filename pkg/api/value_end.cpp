#include "pkg/api/value_end.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>

namespace kelp::api {
namespace {

// The first quote or backslash in text[at, size), or size.
std::size_t FindQuoteOrBackslash(const char* text, std::size_t at, std::size_t size) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (at + 16 <= size) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const int hits =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    if (hits != 0) return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    at += 16;
  }
#endif
  while (at < size && text[at] != '"' && text[at] != '\\') ++at;
  return at;
}

#if defined(__SSE2__)
// Bit i of each mask stands for byte i of a block of 64 bytes.
struct BlockMasks {
  std::uint64_t Quotes = 0;
  std::uint64_t Backslashes = 0;
  std::uint64_t Opens = 0;   // "{" and "["
  std::uint64_t Closes = 0;  // "}" and "]"
};

BlockMasks Classify(const char* block) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // "[" and "]" differ from "{" and "}" only in the bit 0x20.
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  BlockMasks masks;
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    const __m128i folded = _mm_or_si128(bytes, caseBit);
    const auto bits = [&](__m128i hits) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * part);
    };
    masks.Quotes |= bits(_mm_cmpeq_epi8(bytes, quote));
    masks.Backslashes |= bits(_mm_cmpeq_epi8(bytes, backslash));
    masks.Opens |= bits(_mm_cmpeq_epi8(folded, open));
    masks.Closes |= bits(_mm_cmpeq_epi8(folded, close));
  }
  return masks;
}

// Bit i set when an odd number of bits 0..i of `bits` are set: between an
// opening quote (included) and its closing one.
std::uint64_t PrefixXor(std::uint64_t bits) {
  for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
  return bits;
}
#endif

}  // namespace

std::size_t ValueEnd::Scan(std::string_view text, std::size_t at) {
  const char* data = text.data();
  const std::size_t size = text.size();
  if (!m_started && at < size) {
    m_started = true;
    const char first = data[at];
    if (first == '{' || first == '[') {
      m_depth = 1;
    } else if (first == '"') {
      m_inString = true;
    } else {
      m_scalar = true;
    }
    ++at;
  }
  while (at < size) {
    std::size_t limit = size;
#if defined(__SSE2__)
    // Inside brackets, whole blocks without a backslash are taken at
    // once: their quotes pair up, so only the brackets outside strings
    // are looked at.
    if (m_depth > 0 && !m_escaped && at + 64 <= size) {
      const BlockMasks masks = Classify(data + at);
      if (masks.Backslashes == 0) {
        const std::uint64_t inside = PrefixXor(masks.Quotes) ^ (m_inString ? ~std::uint64_t{0} : 0);
        for (std::uint64_t brackets = (masks.Opens | masks.Closes) & ~inside; brackets != 0;
             brackets &= brackets - 1) {
          const int bit = __builtin_ctzll(brackets);
          if (((masks.Opens >> bit) & 1) != 0) {
            ++m_depth;
          } else if (--m_depth == 0) {
            return at + static_cast<std::size_t>(bit) + 1;
          }
        }
        m_inString = (inside >> 63) != 0;
        at += 64;
        continue;
      }
      limit = at + 64;  // this block byte by byte
    }
#endif
    if (const std::size_t end = ScanBytes(data, at, limit); end != kNone) return end;
    at = limit;
  }
  return kNone;
}

std::size_t ValueEnd::ScanBytes(const char* data, std::size_t at, std::size_t limit) {
  while (at < limit) {
    if (m_escaped) {
      m_escaped = false;
      ++at;
      continue;
    }
    if (m_inString) {
      at = FindQuoteOrBackslash(data, at, limit);
      if (at == limit) return kNone;
      if (data[at] == '\\') {
        m_escaped = true;
        ++at;
        continue;
      }
      m_inString = false;
      ++at;
      if (m_depth == 0) return at;
      continue;
    }
    const char c = data[at];
    if (m_scalar) {
      if (IsJsonBlank(c) || c == ',' || c == '}' || c == ']' || c == '{' || c == '[' || c == '"' || c == ':') {
        return at;
      }
      ++at;
      continue;
    }
    if (c == '"') {
      m_inString = true;
    } else if (c == '{' || c == '[') {
      ++m_depth;
    } else if (c == '}' || c == ']') {
      if (--m_depth == 0) return at + 1;
    }
    ++at;
  }
  return kNone;
}

}  // namespace kelp::api
