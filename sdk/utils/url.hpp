#pragma once

#include "base/error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace kelp::sdk::utils {

// Pieces of an absolute URL ("scheme://host[:port]/path?query"), cut by
// position only: nothing is decoded or checked. A URL without "://" is
// taken to start with its host.

// "host[:port]", as no-proxy entries are matched against and the access log
// shows it.
std::string UrlHost(const std::string& url);

// "scheme://host[:port]": all that error texts may show of a URL. The path
// and query carry the signature and, for some calls, credentials.
std::string UrlOrigin(const std::string& url);

// Path and query as sent ("/?Action=..."); "/" when the URL has neither.
std::string UrlRequestUri(const std::string& url);

// The URL path immediately followed by the raw query (no "?" between).
std::string UrlTarget(const std::string& url);

// A URL can be sent when its scheme is http or https (any case) and its host
// is not empty and holds no space, control character, "@" or "\". The error
// is "<method> <scheme>://<host>: invalid URL".
Status CheckUrl(const std::string& method, const std::string& url);

struct HostPort {
  std::string Host;
  std::string Port;  // empty when the address names none
};

// Splits "host[:port]" or "[address][:port]"; a port is up to five digits
// and at most 65535. The error says why the text is neither ("missing host",
// "invalid host", "missing ']' in host", "invalid port").
std::expected<HostPort, std::string_view> SplitHostPort(const std::string& hostPort);

}  // namespace kelp::sdk::utils
