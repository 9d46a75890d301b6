#include "sdk/utils/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>

#include "base/fatal.hpp"

namespace kelp::sdk::utils {

std::array<std::uint8_t, 16> Md5(std::string_view data) {
  std::array<std::uint8_t, 16> digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 ||
      size != digest.size()) {
    Fatal("md5 digest failed");
  }
  return digest;
}

std::array<std::uint8_t, 20> HmacSha1(std::string_view key, std::string_view data) {
  std::array<std::uint8_t, 20> digest{};
  unsigned int size = 0;
  if (key.size() > INT_MAX ||
      HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(), &size) == nullptr ||
      size != digest.size()) {
    Fatal("hmac-sha1 failed");
  }
  return digest;
}

std::string Base64Encode(std::string_view data) {
  std::string out;
  // EVP_EncodeBlock takes an int length, so long inputs go in chunks whose
  // size is a multiple of 3 (no padding in the middle).
  constexpr std::size_t kChunk = 3 * 1024 * 1024;
  for (std::size_t pos = 0; pos < data.size() || (pos == 0 && data.empty()); pos += kChunk) {
    std::size_t n = std::min(kChunk, data.size() - pos);
    std::string block(4 * ((n + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(block.data()),
                                  reinterpret_cast<const unsigned char*>(data.data() + pos), static_cast<int>(n));
    block.resize(static_cast<std::size_t>(written));
    out += block;
    if (data.empty()) {
      break;
    }
  }
  return out;
}

void SecureRandomBytes(std::uint8_t* out, std::size_t size) {
  if (size > INT_MAX || RAND_bytes(out, static_cast<int>(size)) != 1) {
    Fatal("secure random source failed");
  }
}

}  // namespace kelp::sdk::utils
