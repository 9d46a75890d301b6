#pragma once

#include "base/error.hpp"
#include "sdk/transport/http_transport.hpp"

#include <optional>
#include <string>

namespace kelp::sdk::transport {

// The proxy settings a client holds; an empty one means: take it from the
// environment.
struct ProxyConfig {
  std::string HttpProxy;
  std::string HttpsProxy;
  std::string NoProxy;  // comma-separated
};

// The proxy a call to `url` goes through, if any: for https the configured
// HttpsProxy, else HTTPS_PROXY, else https_proxy; for other schemes the same
// with HttpProxy, HTTP_PROXY and http_proxy. None when the no-proxy list
// (NoProxy, else NO_PROXY, else no_proxy) exempts the URL's host. An
// unparsable address or no-proxy entry is an error.
Expected<std::optional<ProxySettings>> ChooseProxy(const ProxyConfig& config, bool https,
                                                   const std::string& url);

// Whether a host ("name[:port]") is exempt from the proxy by a comma-separated
// no-proxy list. Each entry is an unanchored regular expression; a leading "*"
// gets a "." before it, and an empty entry matches every host. An entry that
// does not compile is an error.
Expected<bool> MatchesNoProxy(const std::string& noProxy, const std::string& host);

// Parses a proxy address: "scheme://[user[:password]@]host[:port][/]"; a
// missing scheme means http. The error text never shows the password.
Expected<ProxySettings> ParseProxyUrl(const std::string& text);

}  // namespace kelp::sdk::transport
