#include "base/json_string.hpp"

#include "base/utf8.hpp"

namespace kelp {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kLineSeparator = "\xE2\x80\xA8";       // U+2028
constexpr std::string_view kParagraphSeparator = "\xE2\x80\xA9";  // U+2029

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
