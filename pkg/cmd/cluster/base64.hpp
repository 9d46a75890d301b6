#pragma once

#include "base/base64.hpp"  // the encoder, shared with the client library
#include "base/error.hpp"

#include <string>
#include <string_view>

namespace kelp::cmd::cluster {

// Decodes standard, padded Base64. Line breaks are skipped; any other
// character outside the alphabet, or missing or misplaced padding, fails
// with "illegal base64 data at input byte N".
Expected<std::string> Base64Decode(std::string_view text);

}  // namespace kelp::cmd::cluster
