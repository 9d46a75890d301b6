#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelp::sdk::utils {

// Thin wrappers over OpenSSL's one-shot functions. None of them fails for
// valid input; an internal failure of the crypto library ends the program.
std::array<std::uint8_t, 16> Md5(std::string_view data);
std::array<std::uint8_t, 20> HmacSha1(std::string_view key, std::string_view data);

// Fills the buffer from the system's cryptographically secure source; a
// failure of that source ends the program (there is no way to go on safely).
void SecureRandomBytes(std::uint8_t* buffer, std::size_t size);

}  // namespace kelp::sdk::utils
