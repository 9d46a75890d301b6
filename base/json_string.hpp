#pragma once

#include <string>
#include <string_view>

namespace kelp {

// Which characters a JSON string literal escapes besides quotes,
// backslashes and control characters (\n, \r and \t by name, the others as
// \u00XX), which every style escapes.
enum class JsonEscaping {
  // Nothing more: every other byte is written as it is.
  ControlsOnly,
  // \b and \f by name; "<", ">" and "&" as \u003c, \u003e and \u0026, so
  // that the text can be embedded in HTML; U+2028 and U+2029, which
  // JavaScript takes for line ends; and each byte of invalid UTF-8 as \ufffd.
  HtmlSafe,
};

// Appends `text` as a JSON string literal, quotes included.
void AppendJsonString(std::string& out, std::string_view text, JsonEscaping escaping);
std::string JsonString(std::string_view text, JsonEscaping escaping);

}  // namespace kelp
