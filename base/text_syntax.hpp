#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelp {

// Appends one Unicode code point to `out` as UTF-8.
void AppendUtf8(std::string& out, std::uint32_t code);

// A raw token as a JSON reader hands it out, without the blanks (space,
// tab, line feed, carriage return) that follow it up to the next token.
// JSON's blanks: space, tab, line feed, carriage return.
inline bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view TrimJsonBlanks(std::string_view token);

// Whether `token` is exactly one JSON number:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view token);

// Unescapes a JSON string token, quotes included, into `out`; false when it
// is not a valid string. The UTF-8 of the token is taken as checked. A \u
// escape of half a surrogate pair without its other half is valid JSON,
// although strict readers refuse it, and reads as U+FFFD.
bool UnescapeJsonString(std::string_view token, std::string& out);

// The JSON string token whose opening quote stands just before
// `afterQuote`, up to and including its closing quote. Only for text that is
// known to close the string, such as a document a JSON reader has indexed.
std::string_view ClosedStringToken(const char* afterQuote);

}  // namespace kelp
