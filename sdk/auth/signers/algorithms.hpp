#pragma once

#include <string>
#include <string_view>

namespace kelp::sdk::auth::signers {

// Base64 of HMAC-SHA1(key = secret, data = source): 28 characters.
std::string ShaHmac1(std::string_view source, std::string_view secret);

// Base64 of the MD5 digest of the bytes.
std::string GetMD5Base64(std::string_view bytes);

}  // namespace kelp::sdk::auth::signers
