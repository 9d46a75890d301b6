#include "base/json_string.hpp"

#include "base/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>

namespace kelp {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";       // U+2028
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";  // U+2029

// The first byte of text[at, end) that either style may have to escape: a
// control character, a quote, a backslash, "<", ">", "&" or any byte of a
// multi-byte sequence; the end when there is none. The bytes before it are
// copied as they are.
std::size_t SkipPlain(std::string_view text, std::size_t at) {
  const std::size_t size = text.size();
#if defined(__SSE2__)
  // Bytes of 0x80 and above are negative as signed bytes, so one signed
  // comparison finds them together with the control characters.
  const __m128i space = _mm_set1_epi8(0x20);
  while (at + 16 <= size) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    __m128i special = _mm_cmplt_epi8(bytes, space);
    for (const char c : {'"', '\\', '<', '>', '&'}) {
      special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
    }
    if (const int hits = _mm_movemask_epi8(special); hits != 0) {
      return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    }
    at += 16;
  }
#endif
  while (at < size) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\' || byte == '<' || byte == '>' || byte == '&') {
      break;
    }
    ++at;
  }
  return at;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text, JsonEscaping escaping) {
  const bool htmlSafe = escaping == JsonEscaping::HtmlSafe;
  out.push_back('"');
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  const auto replace = [&](std::string_view replacement, std::size_t size) {
    out.append(text.substr(start, i - start));
    out.append(replacement);
    i += size;
    start = i;
  };
  while (i < text.size()) {
    i = SkipPlain(text, i);
    if (i == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = htmlSafe ? Utf8SequenceLength(text, i) : 1;
      const std::string_view sequence = text.substr(i, length);
      if (length == 0) {
        replace("\\ufffd", 1);
      } else if (htmlSafe && sequence == kLineSeparator) {
        replace("\\u2028", length);
      } else if (htmlSafe && sequence == kParagraphSeparator) {
        replace("\\u2029", length);
      } else {
        i += length;
      }
      continue;
    }
    switch (byte) {
      case '"':
        replace("\\\"", 1);
        continue;
      case '\\':
        replace("\\\\", 1);
        continue;
      case '\n':
        replace("\\n", 1);
        continue;
      case '\r':
        replace("\\r", 1);
        continue;
      case '\t':
        replace("\\t", 1);
        continue;
      case '\b':
        if (htmlSafe) {
          replace("\\b", 1);
          continue;
        }
        break;
      case '\f':
        if (htmlSafe) {
          replace("\\f", 1);
          continue;
        }
        break;
      default:
        break;
    }
    if (byte < 0x20 || (htmlSafe && (byte == '<' || byte == '>' || byte == '&'))) {
      const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      replace(std::string_view(escaped, sizeof escaped), 1);
    } else {
      ++i;
    }
  }
  out.append(text.substr(start));
  out.push_back('"');
}

std::string JsonString(std::string_view text, JsonEscaping escaping) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendJsonString(out, text, escaping);
  return out;
}

}  // namespace kelp
