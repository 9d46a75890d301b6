#include "pkg/util/fomatter/shown_text.hpp"

#include "pkg/util/utf8.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

namespace kelp::util::fomatter {
namespace {

// Whether every byte is printable ASCII other than the backslash, the case
// of nearly every value, which is then copied as it is. The loop has no early
// exit, so the compiler can check many bytes at a time.
bool PlainAscii(std::string_view text) {
  unsigned char odd = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    odd |= static_cast<unsigned char>((c < 0x20) | (c >= 0x7F) | (c == '\\'));
  }
  return odd == 0;
}

void AppendAsciiEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '\\': out += "\\\\"; return;
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7F) {
    out += fmt::format("\\x{:02x}", c);
    return;
  }
  out.push_back(static_cast<char>(c));
}

}  // namespace

bool ActsOnTerminal(char32_t rune) {
  if (rune < 0x20 || (rune >= 0x7F && rune <= 0x9F)) return true;
  if (rune == 0x2028 || rune == 0x2029) return true;
  return utf8proc_category(static_cast<utf8proc_int32_t>(rune)) == UTF8PROC_CATEGORY_CF;
}

void AppendShownText(std::string& out, std::string_view text) {
  if (PlainAscii(text)) {
    out.append(text);
    return;
  }
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      AppendAsciiEscaped(out, c);
      ++i;
      continue;
    }
    const DecodedRune decoded = DecodeRune(text.substr(i));
    if (!decoded.Valid) {
      out += fmt::format("\\x{:02x}", c);
    } else if (ActsOnTerminal(decoded.Rune)) {
      const auto rune = static_cast<std::uint32_t>(decoded.Rune);
      out += rune > 0xFFFF ? fmt::format("\\U{:08x}", rune) : fmt::format("\\u{:04x}", rune);
    } else {
      out.append(text.substr(i, decoded.Size));
    }
    i += decoded.Size;
  }
}

std::string ShownText(std::string_view text) {
  std::string out;
  AppendShownText(out, text);
  return out;
}

}  // namespace kelp::util::fomatter
