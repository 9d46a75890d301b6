#include "sdk/utils/crypto.hpp"

#include "base/fatal.hpp"
#include "sdk/utils/dynamic_library.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <mutex>
#include <string>

namespace kelp::sdk::utils {
namespace {

// The few libcrypto functions used, resolved once from the system's shared
// libcrypto.so.3: the library libcurl's TLS uses as well, so a call that
// signs and sends a request maps and initialises OpenSSL once instead of
// twice, and commands that make no call never load it.
struct CryptoApi {
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
  decltype(&EVP_sha1) sha1 = nullptr;
  decltype(&HMAC) hmac = nullptr;
  decltype(&RAND_bytes) randBytes = nullptr;
};

// Without the library no request can be signed; like a failure inside it,
// that ends the program.
const CryptoApi& Crypto() {
  static std::once_flag once;
  static CryptoApi api;
  std::call_once(once, [] {
    const Expected<void*> opened = OpenLibrary("libcrypto.so.3", "not found");
    if (!opened) {
      Fatal("cannot load libcrypto.so.3: " + opened.error().Message());
    }
    void* library = *opened;
    if (!ResolveAll(library, {{"EVP_Digest", api.digest},
                              {"EVP_md5", api.md5},
                              {"EVP_sha1", api.sha1},
                              {"HMAC", api.hmac},
                              {"RAND_bytes", api.randBytes}})) {
      Fatal("libcrypto.so.3 lacks a needed function");
    }
  });
  return api;
}

}  // namespace

std::array<std::uint8_t, 16> Md5(std::string_view data) {
  const CryptoApi& api = Crypto();
  std::array<std::uint8_t, 16> digest{};
  unsigned int length = 0;
  if (api.digest(data.data(), data.size(), digest.data(), &length, api.md5(), nullptr) != 1 ||
      length != digest.size()) {
    Fatal("md5 digest failed");
  }
  return digest;
}

std::array<std::uint8_t, 20> HmacSha1(std::string_view key, std::string_view data) {
  const CryptoApi& api = Crypto();
  std::array<std::uint8_t, 20> digest{};
  unsigned int length = 0;
  if (api.hmac(api.sha1(), key.data(), static_cast<int>(key.size()),
               reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(),
               &length) == nullptr ||
      length != digest.size()) {
    Fatal("hmac-sha1 failed");
  }
  return digest;
}

void SecureRandomBytes(std::uint8_t* buffer, std::size_t size) {
  if (Crypto().randBytes(buffer, static_cast<int>(size)) != 1) {
    Fatal("the secure random source failed");
  }
}

}  // namespace kelp::sdk::utils
