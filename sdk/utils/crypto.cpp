#include "sdk/utils/crypto.hpp"

#include "base/fatal.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace kelp::sdk::utils {

std::array<std::uint8_t, 16> Md5(std::string_view data) {
  std::array<std::uint8_t, 16> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
      length != digest.size()) {
    Fatal("md5 digest failed");
  }
  return digest;
}

std::array<std::uint8_t, 20> HmacSha1(std::string_view key, std::string_view data) {
  std::array<std::uint8_t, 20> digest{};
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(),
           &length) == nullptr ||
      length != digest.size()) {
    Fatal("hmac-sha1 failed");
  }
  return digest;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = 0;
  if (!bytes.empty()) {
    written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  }
  out.resize(static_cast<std::size_t>(written));
  return out;
}

void SecureRandomBytes(std::uint8_t* buffer, std::size_t size) {
  if (RAND_bytes(buffer, static_cast<int>(size)) != 1) {
    Fatal("the secure random source failed");
  }
}

}  // namespace kelp::sdk::utils
