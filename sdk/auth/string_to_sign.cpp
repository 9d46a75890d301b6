#include "sdk/auth/string_to_sign.hpp"

#include "sdk/utils/form.hpp"
#include "sdk/utils/utils.hpp"

namespace kelp::sdk::auth {

std::string buildRpcStringToSign(const std::string& method, const requests::StringMap& queryParams,
                                 const requests::StringMap& formParams) {
  requests::StringMap merged = queryParams;
  for (const auto& [key, value] : formParams) {
    merged[key] = value;
  }
  std::string canonical = utils::GetUrlFormedMap(merged);
  utils::ReplaceAll(canonical, "+", "%20");
  utils::ReplaceAll(canonical, "*", "%2A");
  utils::ReplaceAll(canonical, "%7E", "~");
  return method + "&%2F&" + utils::FormEncode(canonical);
}

std::string buildRoaStringToSign(const std::string& method, const requests::StringMap& headers,
                                 const std::string& queries) {
  std::string out = method + "\n";
  // The order is fixed, and a missing or empty header adds no blank line.
  for (const char* name : {"Accept", "Content-MD5", "Content-Type", "Date"}) {
    auto it = headers.find(name);
    if (it != headers.end() && !it->second.empty()) {
      out += it->second;
      out += "\n";
    }
  }
  for (const auto& [name, value] : headers) {
    if (name.starts_with("x-cvd-")) {
      out += name;
      out += ":";
      out += value;
      out += "\n";
    }
  }
  return out + queries;
}

}  // namespace kelp::sdk::auth
