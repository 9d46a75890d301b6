#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelp {

// Appends one Unicode code point to `out` as UTF-8.
void AppendUtf8(std::string& out, std::uint32_t code);

// Whether `token` is exactly one JSON number:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view token);

}  // namespace kelp
