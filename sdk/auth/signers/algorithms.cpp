#include "sdk/auth/signers/algorithms.hpp"

#include "base/base64.hpp"
#include "sdk/utils/crypto.hpp"

namespace kelp::sdk::auth::signers {

namespace {

// The view points into the array, so the digest must outlive it.
template <std::size_t N>
std::string_view Bytes(const std::array<std::uint8_t, N>& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace

std::string ShaHmac1(std::string_view source, std::string_view secret) {
  auto digest = utils::HmacSha1(secret, source);
  return Base64Encode(Bytes(digest));
}

std::string GetMD5Base64(std::string_view bytes) {
  auto digest = utils::Md5(bytes);
  return Base64Encode(Bytes(digest));
}

}  // namespace kelp::sdk::auth::signers
