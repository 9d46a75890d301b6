#pragma once

#include <string>
#include <string_view>

namespace kelp {

// Quotes a text in double quotes with backslash escapes for quotes,
// backslashes and control characters (the %q of the program's messages).
// Valid UTF-8 is kept as it is; bytes of invalid UTF-8 are written as \xNN.
std::string Quote(std::string_view text);

}  // namespace kelp
