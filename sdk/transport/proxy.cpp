#include "sdk/transport/proxy.hpp"

#include "sdk/utils/environment.hpp"
#include "sdk/utils/form.hpp"
#include "sdk/utils/url.hpp"
#include "sdk/utils/utils.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

namespace kelp::sdk::transport {

Expected<std::optional<ProxySettings>> ChooseProxy(const ProxyConfig& config, bool https,
                                                   const std::string& url) {
  std::string proxyText = https ? config.HttpsProxy : config.HttpProxy;
  static constexpr const char* kHttpsProxyVariables[] = {"HTTPS_PROXY", "https_proxy"};
  static constexpr const char* kHttpProxyVariables[] = {"HTTP_PROXY", "http_proxy"};
  for (const char* variable : https ? kHttpsProxyVariables : kHttpProxyVariables) {
    if (!proxyText.empty()) break;
    proxyText = utils::GetEnv(variable);
  }
  std::optional<ProxySettings> proxy;
  if (!proxyText.empty()) {
    KELP_TRY_ASSIGN(proxy, ParseProxyUrl(proxyText));
  }

  std::string noProxy = config.NoProxy;
  if (noProxy.empty()) noProxy = utils::GetEnv("NO_PROXY");
  if (noProxy.empty()) noProxy = utils::GetEnv("no_proxy");
  if (!noProxy.empty()) {
    KELP_TRY_ASSIGN(const bool bypass, MatchesNoProxy(noProxy, utils::UrlHost(url)));
    if (bypass) return std::nullopt;
  }
  return proxy;
}

Expected<bool> MatchesNoProxy(const std::string& noProxy, const std::string& host) {
  std::size_t start = 0;
  while (true) {
    auto comma = noProxy.find(',', start);
    std::string entry = noProxy.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!entry.empty() && entry.front() == '*') {
      entry = "." + entry;
    }
    RE2::Options options;
    options.set_log_errors(false);
    RE2 pattern(entry, options);
    if (!pattern.ok()) {
      return MakeError(fmt::format("error parsing regexp: {}: `{}`", pattern.error(), entry));
    }
    if (RE2::PartialMatch(host, pattern)) {
      return true;
    }
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

Expected<ProxySettings> ParseProxyUrl(const std::string& text) {
  // What stands before "://" is a scheme only when it can be one: a "://"
  // inside a password ("user:pa://ss@host") must not turn the user name and
  // the start of the password into a scheme that errors would show.
  const auto given = text.find("://");
  const std::string_view before = std::string_view(text).substr(0, given == std::string::npos ? 0 : given);
  const bool hasScheme = !before.empty() && std::isalpha(static_cast<unsigned char>(before[0])) != 0 &&
                         std::all_of(before.begin(), before.end(), [](unsigned char c) {
                           return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
                         });
  std::string url = hasScheme ? text : "http://" + text;
  auto schemeEnd = url.find("://");
  std::string scheme = utils::ToLower(url.substr(0, schemeEnd));
  std::string rest = url.substr(schemeEnd + 3);
  auto slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  // The path, query and fragment of a proxy address say nothing about the
  // proxy and are left out, unless an "@" follows the cut: then a raw "/",
  // "?" or "#" of a password ended the address early, and what went before
  // it would be taken for the host and port.
  const bool cutPassword = slash != std::string::npos && rest.find('@', slash) != std::string::npos;

  ProxySettings proxy;
  std::string hostPort = authority;
  std::string shown = authority;
  if (auto at = authority.rfind('@'); at != std::string::npos) {
    std::string userInfo = authority.substr(0, at);
    hostPort = authority.substr(at + 1);
    auto colon = userInfo.find(':');
    proxy.UserName = utils::PercentDecode(userInfo.substr(0, colon));
    if (colon != std::string::npos) {
      proxy.Password = utils::PercentDecode(userInfo.substr(colon + 1));
    }
    // Errors show the user name but never the password; a user name without
    // a password is often a token, so it is hidden too.
    shown = (colon == std::string::npos ? "******" : userInfo.substr(0, colon) + ":******") + "@" + hostPort;
  }
  // A cut password must not show in errors either, not even the part of it
  // before the cut.
  if (cutPassword) {
    shown = "******@" + rest.substr(rest.rfind('@') + 1);
  }
  auto fail = [&](std::string_view why) {
    return MakeError(fmt::format("invalid proxy address {}://{}: {}", scheme, shown, why));
  };
  static const std::string_view kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::find(std::begin(kSchemes), std::end(kSchemes), scheme) == std::end(kSchemes)) {
    return fail("unsupported scheme");
  }
  if (cutPassword) {
    return fail("a '/', '?' or '#' in the user name or password must be percent-encoded");
  }
  auto split = utils::SplitHostPort(hostPort);
  if (!split) return fail(split.error());
  // Without a port (or with an empty one) the address means the scheme's
  // own port, as for any URL; the HTTP library would pick 1080 instead.
  if (split->Port.empty()) {
    split->Port = scheme == "http" ? "80" : scheme == "https" ? "443" : "1080";
  }
  proxy.Url = scheme + "://" + split->Host + ":" + split->Port;
  return proxy;
}

}  // namespace kelp::sdk::transport
