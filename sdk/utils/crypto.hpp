#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelp::sdk::utils {

// Thin wrappers over OpenSSL's one-shot digest functions. None of them can
// fail for the inputs they take; an OpenSSL failure ends the program.
std::array<std::uint8_t, 16> Md5(std::string_view data);
std::array<std::uint8_t, 20> HmacSha1(std::string_view key, std::string_view data);

// Standard Base64 (RFC 4648, with "+", "/" and "=" padding).
std::string Base64Encode(std::string_view data);

// Fills the buffer from OpenSSL's cryptographically secure source; a failure
// of that source ends the program.
void SecureRandomBytes(std::uint8_t* out, std::size_t size);

}  // namespace kelp::sdk::utils
