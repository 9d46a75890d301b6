/*
 * Builds the exact text that gets signed, from parameters or headers already completed by the
 * caller; both builders rely on the map's sorted order.
 */
#include "sdk/auth/string_to_sign.hpp"

#include "sdk/utils/form.hpp"

namespace kelp::sdk::auth {

namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement isn't scanned again. An empty
  // from would not terminate.
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string buildRpcStringToSign(const std::string& method, const requests::StringMap& queryParams,
                                 const requests::StringMap& formParams) {
  requests::StringMap merged = queryParams;
  for (const auto& [key, value] : formParams) {
    merged[key] = value;
  }
  std::string canonical = utils::GetUrlFormedMap(merged);
  // A literal plus is already "%2B" after form encoding, so a "+" left here stands for a space.
  ReplaceAll(canonical, "+", "%20");
  ReplaceAll(canonical, "*", "%2A");
  ReplaceAll(canonical, "%7E", "~");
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
