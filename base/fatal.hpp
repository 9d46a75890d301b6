#pragma once

#include <string_view>

namespace kelp {

// Ends the program for situations that mean the program itself is broken
// (a built-in asset that does not parse, for example): prints the message on
// standard error and exits with status 255.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace kelp
