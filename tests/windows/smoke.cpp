// A small Windows program that uses every third-party library of the
// Windows build, linked statically from the sysroot, so that smoke_test.py
// can check under Wine that the toolchain, the libraries and TLS work before
// the program itself is ported.
//
//   kelp_windows_smoke libraries   prints one line per library: name=value
//   kelp_windows_smoke get URL     prints the body of an HTTPS GET; exit 2
//                                  and "curl error N: text" on failure
//
// Trust for "get" is what the program uses on Windows: the file named by
// SSL_CERT_FILE when set, otherwise the Windows certificate store.

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>
#include <libfyaml.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <re2/re2.h>
#include <simdjson.h>
#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

std::string Hex(const unsigned char* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += fmt::format("{:02x}", data[i]);
  }
  return out;
}

std::string HmacSha1(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &size);
  return Hex(digest, size);
}

std::string Nfc(const char* text) {
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> normal(
      utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(text)), &std::free);
  if (!normal) {
    return "error";
  }
  const auto* bytes = normal.get();
  return Hex(bytes, std::char_traits<char>::length(reinterpret_cast<const char*>(bytes)));
}

std::string RegexGroups(const std::string& text) {
  std::string major, minor, patch;
  if (!RE2::FullMatch(text, R"(v(\d+)\.(\d+)\.(\d+)(?:-.*)?)", &major, &minor, &patch)) {
    return "no match";
  }
  return fmt::format("{} {} {}", major, minor, patch);
}

std::string JsonMember(const char* json) {
  simdjson::dom::parser parser;
  std::string_view value;
  if (parser.parse(simdjson::padded_string(std::string_view(json)))["items"].at(1)["name"].get(value)) {
    return "error";
  }
  return std::string(value);
}

std::string YamlScalar(std::string_view yaml, const char* path) {
  std::unique_ptr<fy_document, decltype(&fy_document_destroy)> document(
      fy_document_build_from_string(nullptr, yaml.data(), yaml.size()), &fy_document_destroy);
  if (!document) {
    return "parse error";
  }
  fy_node* node = fy_node_by_path(fy_document_root(document.get()), path, FY_NT, FYNWF_DONT_FOLLOW);
  size_t size = 0;
  const char* scalar = node ? fy_node_get_scalar(node, &size) : nullptr;
  return scalar ? std::string(scalar, size) : "missing";
}

int PrintLibraries() {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  fmt::print("curl={} {}\n", curl->version, curl->ssl_version);
  fmt::print("hmac-sha1={}\n", HmacSha1("Jefe", "what do ya want for nothing?"));
  fmt::print("nfc={}\n", Nfc("e\xcc\x81t\xc3\xa9"));
  fmt::print("re2={}\n", RegexGroups("v1.22.3-eks"));
  fmt::print("simdjson={} ({})\n", JsonMember(R"({"items":[{"name":"a"},{"name":"vk-\u00e9"}]})"),
             simdjson::get_active_implementation()->name());
  fmt::print("fyaml={}\n", YamlScalar("current-context: dev\ncontexts:\n- name: dev\n  region-id: cn-x\n",
                                      "/contexts/0/region-id"));
  fmt::print("fmt={:>6}|{:<4}|\n", 42, "ab");
  return 0;
}

size_t Append(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

int Get(const char* url) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  CURL* h = handle.get();
  std::string body;
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(h, CURLOPT_URL, url);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile && *caFile) {
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile);
  } else {
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    fmt::print(stderr, "curl error {}: {}\n", static_cast<int>(code), *error ? error : curl_easy_strerror(code));
    return 2;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    fmt::print(stderr, "status {}\n", status);
    return 3;
  }
  std::fwrite(body.data(), 1, body.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Binary streams: the bytes written are the bytes received, with no
  // "\r\n" for "\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "libraries" && argc == 2) {
    return PrintLibraries();
  }
  if (command == "get" && argc == 3) {
    return Get(argv[2]);
  }
  fmt::print(stderr, "usage: kelp_windows_smoke libraries | get URL\n");
  return 64;
}
