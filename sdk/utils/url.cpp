/*
 * Cuts URLs into pieces by searching for delimiters, and judges whether a URL or a "host[:port]"
 * text is usable. The cutting functions share HostStart and HostEnd, so they agree on where the
 * host lies; they never fail, and CheckUrl does its checks on the host they cut.
 */
#include "sdk/utils/url.hpp"

#include "sdk/utils/utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace kelp::sdk::utils {
namespace {

// Where the host starts: after "://", or at the start without one.
std::size_t HostStart(const std::string& url) {
  const auto schemeEnd = url.find("://");
  return schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
}

// Where the host ends: at the first "/", "?" or "#" after it, or the end.
std::size_t HostEnd(const std::string& url) {
  // The search begins behind "://", so the slashes of the scheme cannot end the host.
  const auto end = url.find_first_of("/?#", HostStart(url));
  return end == std::string::npos ? url.size() : end;
}

}  // namespace

std::string UrlHost(const std::string& url) {
  const std::size_t start = HostStart(url);
  return url.substr(start, HostEnd(url) - start);
}

std::string UrlOrigin(const std::string& url) { return url.substr(0, HostEnd(url)); }

std::string UrlRequestUri(const std::string& url) {
  auto pathStart = url.find_first_of("/?", HostStart(url));
  if (pathStart == std::string::npos) {
    return "/";
  }
  std::string uri = url.substr(pathStart);
  return uri.front() == '?' ? "/" + uri : uri;
}

std::string UrlTarget(const std::string& url) {
  std::string uri = UrlRequestUri(url);
  auto question = uri.find('?');
  if (question == std::string::npos) {
    return uri;
  }
  // Only the first "?" is dropped, so "/p?a?b" becomes "/pa?b".
  return uri.substr(0, question) + uri.substr(question + 1);
}

Status CheckUrl(const std::string& method, const std::string& url) {
  auto schemeEnd = url.find("://");
  std::string scheme = schemeEnd == std::string::npos ? std::string() : ToLower(url.substr(0, schemeEnd));
  std::string host = UrlHost(url);
  bool badHost = host.empty() || std::any_of(host.begin(), host.end(), [](unsigned char c) {
                   return c <= 0x20 || c == 0x7F || c == '@' || c == '\\';
                 });
  if ((scheme != "http" && scheme != "https") || badHost) {
    return MakeError(fmt::format("{} {}://{}: invalid URL", method, scheme, host));
  }
  return {};
}

std::expected<HostPort, std::string_view> SplitHostPort(const std::string& hostPort) {
  HostPort split{hostPort, ""};
  if (!hostPort.empty() && hostPort.front() == '[') {
    // Brackets are handled first because the address has colons of its own: "[fd00::1]:443" splits
    // after "]" into "[fd00::1]" and "443". The brackets stay part of Host.
    const auto close = hostPort.find(']');
    if (close == std::string::npos) return std::unexpected("missing ']' in host");
    split.Host = hostPort.substr(0, close + 1);
    const std::string after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("invalid host");
      split.Port = after.substr(1);
    }
  } else if (const auto colon = hostPort.rfind(':'); colon != std::string::npos) {
    split.Host = hostPort.substr(0, colon);
    split.Port = hostPort.substr(colon + 1);
  }
  if (split.Host.empty()) return std::unexpected("missing host");
  if (std::any_of(split.Host.begin(), split.Host.end(),
                  [](unsigned char c) { return c <= 0x20 || c == 0x7F || c == '\\'; })) {
    return std::unexpected("invalid host");
  }
  const std::string& port = split.Port;
  // The order matters: std::stoi runs only on one to five digits, so it can neither throw nor
  // overflow. "00080" passes, "000080" is too long.
  if (!port.empty() &&
      (port.size() > 5 ||
       !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; }) ||
       std::stoi(port) > 65535)) {
    return std::unexpected("invalid port");
  }
  return split;
}

}  // namespace kelp::sdk::utils
