#pragma once

#include <string>
#include <string_view>

namespace kelp::util::fomatter {

// A value from an API answer as the tables and the detail block show it on a
// terminal. Everything that could act on the terminal, move text about or
// hide in a cell is written as a backslash escape:
//   - C0 controls and DEL as \t, \n, \x1b, ... and C1 controls as \u009b;
//   - format characters (bidirectional overrides and isolates, zero-width
//     characters, U+FEFF, ...) and the line and paragraph separators
//     U+2028 and U+2029 as \u202e, \U000e0001, ...;
//   - each byte of invalid UTF-8 as \xNN;
//   - a backslash as two, so that no value can print like an escape it does
//     not hold.
// Everything else is kept. An escape is printable ASCII, so a column
// measured over the shown text counts what the terminal displays.
void AppendShownText(std::string& out, std::string_view text);
std::string ShownText(std::string_view text);

// Whether ShownText writes `rune` as an escape because it could act on the
// terminal or hide: a C0 or C1 control, DEL, a format character, U+2028 or
// U+2029. (The backslash is escaped too, but only so that escapes read
// back unambiguously.)
bool ActsOnTerminal(char32_t rune);

}  // namespace kelp::util::fomatter
