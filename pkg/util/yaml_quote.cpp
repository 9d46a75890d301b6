/*
 * Escapes text for double-quoted YAML. The text is decoded one code point at a time: common
 * specials get short escapes, printable code points are copied as their original bytes, and the
 * rest become numeric escapes. EscapeDoubleQuoted is the same work on a fresh string.
 */
#include "pkg/util/yaml_quote.hpp"

#include "pkg/util/utf8.hpp"

#include <fmt/format.h>

namespace kelp::util {

bool IsYamlPrintable(char32_t cp) {
  if (cp == '\t') return false;  // kept out of quotes for clarity; escaped instead
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0x9F) return false;  // C1 controls, NEL among them
  if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  return cp <= 0x10FFFF;
}

void AppendDoubleQuotedContent(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const DecodedRune r = DecodeRune(text.substr(i));
    if (!r.Valid) {
      // The byte comes from the text because r.Rune holds only the replacement rune here. The cast
      // through unsigned char keeps 0xFF from being sign-extended.
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(static_cast<unsigned char>(text[i])));
      i += r.Size;
      continue;
    }
    switch (r.Rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (IsYamlPrintable(r.Rune)) {
          out.append(text.substr(i, r.Size));
        } else if (r.Rune <= 0xFF) {
          out += fmt::format("\\x{:02X}", static_cast<unsigned>(r.Rune));
        } else {
          // Four digits are enough: the highest code point that gets here is 0xFFFF.
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(r.Rune));
        }
    }
    i += r.Size;
  }
}

std::string EscapeDoubleQuoted(std::string_view text) {
  std::string out;
  AppendDoubleQuotedContent(out, text);
  return out;
}

}  // namespace kelp::util
