// A stand-in libcurl.so.4 for tests: it passes every call on to the real
// library, except that curl_easy_setopt answers CURLE_UNKNOWN_OPTION for the
// options named in KELP_SHIM_REFUSE (comma-separated), as an older libcurl
// or one built without a feature does.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <utility>

namespace {

template <typename F>
F Real(const char* name) {
  static void* library = dlopen(KELP_REAL_LIBCURL, RTLD_NOW | RTLD_LOCAL);
  void* function = library != nullptr ? dlsym(library, name) : nullptr;
  if (function == nullptr) {
    std::fprintf(stderr, "curl shim: %s not found in %s: %s\n", name, KELP_REAL_LIBCURL, dlerror());
    std::abort();
  }
  return reinterpret_cast<F>(function);
}

// The options a test may refuse, by name.
constexpr std::pair<const char*, CURLoption> kOptions[] = {
    {"CURLOPT_PROTOCOLS_STR", CURLOPT_PROTOCOLS_STR},
    {"CURLOPT_BUFFERSIZE", CURLOPT_BUFFERSIZE},
    {"CURLOPT_SUPPRESS_CONNECT_HEADERS", CURLOPT_SUPPRESS_CONNECT_HEADERS},
    {"CURLOPT_CAPATH", CURLOPT_CAPATH},
    {"CURLOPT_HTTPHEADER", CURLOPT_HTTPHEADER},
};

// Whether `option` is named in KELP_SHIM_REFUSE. A name the shim does not
// know stops the program, so that a misspelt one cannot refuse nothing.
bool Refused(CURLoption option) {
  const char* list = std::getenv("KELP_SHIM_REFUSE");
  if (list == nullptr) return false;
  bool refused = false;
  std::string names = std::string(list) + ",";
  for (std::size_t start = 0, end; (end = names.find(',', start)) != std::string::npos; start = end + 1) {
    const std::string name = names.substr(start, end - start);
    if (name.empty()) continue;
    bool known = false;
    for (const auto& [knownName, knownOption] : kOptions) {
      if (name == knownName) {
        known = true;
        refused = refused || knownOption == option;
      }
    }
    if (!known) {
      std::fprintf(stderr, "curl shim: unknown option name %s\n", name.c_str());
      std::abort();
    }
  }
  return refused;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return Real<CURLcode (*)(long)>("curl_global_init")(flags); }

CURL* curl_easy_init() { return Real<CURL* (*)()>("curl_easy_init")(); }

// Every option the client sets takes one pointer-sized argument (a long,
// a curl_off_t, a pointer), so passing it on as one is exact on x86-64.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  void* value = va_arg(args, void*);
  va_end(args);
  if (Refused(option)) return CURLE_UNKNOWN_OPTION;
  return Real<CURLcode (*)(CURL*, CURLoption, ...)>("curl_easy_setopt")(handle, option, value);
}

CURLcode curl_easy_perform(CURL* handle) { return Real<CURLcode (*)(CURL*)>("curl_easy_perform")(handle); }

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return Real<CURLcode (*)(CURL*, CURLINFO, ...)>("curl_easy_getinfo")(handle, info, out);
}

void curl_easy_cleanup(CURL* handle) { Real<void (*)(CURL*)>("curl_easy_cleanup")(handle); }

const char* curl_easy_strerror(CURLcode code) {
  return Real<const char* (*)(CURLcode)>("curl_easy_strerror")(code);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return Real<curl_slist* (*)(curl_slist*, const char*)>("curl_slist_append")(list, text);
}

void curl_slist_free_all(curl_slist* list) { Real<void (*)(curl_slist*)>("curl_slist_free_all")(list); }

}  // extern "C"
