#include "sdk/utils/dynamic_library.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <span>
#include <string_view>

namespace kelp::sdk::utils {
namespace {

// On Windows libcurl and libcrypto are linked into the program, so nothing
// is opened at run time: "opening" one of the libraries that Linux loads
// gives the table of its linked-in functions, and the function tables of
// their callers are filled from it by name.
struct LinkedFunction {
  std::string_view name;
  void* address;
};

struct LinkedLibrary {
  std::string_view fileName;
  std::span<const LinkedFunction> functions;
};

template <class F>
void* AddressOf(F* function) {
  return reinterpret_cast<void*>(function);
}

const LinkedFunction kCurlFunctions[] = {
    {"curl_global_init", AddressOf(&curl_global_init)},
    {"curl_easy_init", AddressOf(&curl_easy_init)},
    {"curl_easy_setopt", AddressOf(&curl_easy_setopt)},
    {"curl_easy_perform", AddressOf(&curl_easy_perform)},
    {"curl_easy_getinfo", AddressOf(&curl_easy_getinfo)},
    {"curl_easy_cleanup", AddressOf(&curl_easy_cleanup)},
    {"curl_easy_strerror", AddressOf(&curl_easy_strerror)},
    {"curl_slist_append", AddressOf(&curl_slist_append)},
    {"curl_slist_free_all", AddressOf(&curl_slist_free_all)},
};

const LinkedFunction kCryptoFunctions[] = {
    {"EVP_Digest", AddressOf(&EVP_Digest)}, {"EVP_md5", AddressOf(&EVP_md5)},
    {"EVP_sha1", AddressOf(&EVP_sha1)},     {"HMAC", AddressOf(&HMAC)},
    {"RAND_bytes", AddressOf(&RAND_bytes)},
};

const LinkedLibrary kLinkedLibraries[] = {
    {"libcurl.so.4", kCurlFunctions},
    {"libcrypto.so.3", kCryptoFunctions},
};

}  // namespace

Expected<void*> OpenLibrary(const char* fileName, const char* /*fallbackReason*/) {
  for (const LinkedLibrary& library : kLinkedLibraries) {
    if (library.fileName == fileName) {
      return const_cast<LinkedLibrary*>(&library);
    }
  }
  return MakeError(std::string(fileName) + " is not linked into this program");
}

void* FindSymbol(void* library, const char* name) {
  const auto* linked = static_cast<const LinkedLibrary*>(library);
  for (const LinkedFunction& function : linked->functions) {
    if (function.name == name) {
      return function.address;
    }
  }
  return nullptr;
}

}  // namespace kelp::sdk::utils
