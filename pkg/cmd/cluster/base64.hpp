#pragma once

#include "base/error.hpp"

#include <string>
#include <string_view>

namespace kelp::cmd::cluster {

// Standard Base64 (RFC 4648: "+" and "/", padded with "="), on one line.
std::string Base64Encode(std::string_view bytes);

// Decodes standard, padded Base64. Line breaks are skipped; any other
// character outside the alphabet, or missing or misplaced padding, fails
// with "illegal base64 data at input byte N".
Expected<std::string> Base64Decode(std::string_view text);

}  // namespace kelp::cmd::cluster
