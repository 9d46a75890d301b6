#pragma once

#include <string>
#include <string_view>

namespace kelp {

// Quotes a text in double quotes with backslash escapes for quotes,
// backslashes and control characters (the %q of the program's messages).
// Valid UTF-8 is kept as it is; bytes of invalid UTF-8 are written as \xNN.
std::string Quote(std::string_view text);

// Text from outside (an API answer, say) made safe to print on a terminal:
// control characters (C0, DEL and C1) and bytes of invalid UTF-8 are written
// as the escapes Quote uses (\t, \x1b, \u009b, ...), so that they cannot
// move the cursor, recolour the screen or break a table's rows and columns.
// Everything else, quotes and backslashes included, is kept as it is.
bool HasControls(std::string_view text);
void AppendEscapingControls(std::string& out, std::string_view text);
std::string EscapeControls(std::string_view text);

// The same for a text of several lines (an error message, a debug line that
// holds an answer's body): its line feeds are kept, every other control
// character is escaped, a carriage return among them, so that no line can
// be written over another.
std::string EscapeControlsKeepingLines(std::string_view text);

}  // namespace kelp
