#pragma once

#include <string>
#include <string_view>

namespace kelp::util {

// Whether a single-quoted YAML scalar can hold the code point as it is:
// YAML's printable set less line breaks and the tab.
bool IsYamlPrintable(char32_t cp);

// Appends `text` escaped for the inside of a double-quoted YAML scalar:
// quotes, backslashes, line breaks and the other characters YAML does not
// take as they are become escapes, and bytes that are not UTF-8 become \xNN,
// so that a reader gets back exactly the text and nothing can end the
// scalar early. The configuration writer and every manifest that takes a
// value from the user use it.
void AppendDoubleQuotedContent(std::string& out, std::string_view text);
std::string EscapeDoubleQuoted(std::string_view text);

}  // namespace kelp::util
