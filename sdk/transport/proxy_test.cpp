/*
 * Checks how proxy addresses are parsed, how hosts are exempted, and how the two combine into the
 * choice of a proxy for a call. Each test walks a table of named cases, with SCOPED_TRACE putting
 * the case's name into a failure message. Parsing and matching need only strings, while the choice
 * also depends on environment variables, so that test installs a set of them for each case. Errors
 * are compared as whole texts, which pins what they reveal of an address as well as the reason
 * given.
 */
#include "sdk/transport/proxy.hpp"

#include "sdk/utils/environment.hpp"

#include <gtest/gtest.h>

namespace kelp::sdk::transport {
namespace {

TEST(ProxyTest, ParsesProxyAddresses) {
  struct Case {
    const char* name;
    std::string text;
    std::string url;  // "" = the error below
    std::string user;
    std::string password;
    std::string wantError;
  };
  const Case cases[] = {
      {"host and port", "http://p1:3128", "http://p1:3128", "", "", ""},
      {"no scheme means http", "p2:3128", "http://p2:3128", "", "", ""},
      {"scheme in any case, http's own port", "HTTP://p1", "http://p1:80", "", "", ""},
      {"https's own port", "https://[fd00::1]", "https://[fd00::1]:443", "", "", ""},
      {"socks' own port", "socks5h://p1:", "socks5h://p1:1080", "", "", ""},
      {"path, query and fragment left out", "http://p1:3128/squid?a=b#c", "http://p1:3128", "", "", ""},
      {"credentials percent-decoded, plus kept", "http://u%40x%20y+z:p%3Aw@cp:8080/", "http://cp:8080",
       "u@x y+z", "p:w", ""},
      {"a user name alone", "http://token@p1:1", "http://p1:1", "token", "", ""},
      {"an @ in the password", "http://u:a@b@p1:1", "http://p1:1", "u", "a@b", ""},
      {"bad port", "http://user:hunter2@p1:99999", "", "", "",
       "invalid proxy address http://user:******@p1:99999: invalid port"},
      {"a user name alone may be a token", "http://ghp_token@p1:99999", "", "", "",
       "invalid proxy address http://******@p1:99999: invalid port"},
      {"unsupported scheme", "ftp://p1:21", "", "", "",
       "invalid proxy address ftp://p1:21: unsupported scheme"},
      {"missing host", "http://user:pw@:1", "", "", "",
       "invalid proxy address http://user:******@:1: missing host"},
      {"unclosed bracket", "http://[::1", "", "", "",
       "invalid proxy address http://[::1: missing ']' in host"},
      {"raw / and ? in the password", "http://alice:se/cr?et@p1:3128", "", "", "",
       "invalid proxy address http://******@p1:3128: a '/', '?' or '#' in the user name or password must be "
       "percent-encoded"},
      {"\"://\" in a password is no scheme", "alice:Pw1://Xy9@127.0.0.1:3128", "", "", "",
       "invalid proxy address http://******@127.0.0.1:3128: a '/', '?' or '#' in the user name or password "
       "must be percent-encoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto proxy = ParseProxyUrl(c.text);
    if (c.url.empty()) {
      // ASSERT rather than EXPECT, because error() is read next and exists only on failure.
      ASSERT_FALSE(proxy);
      EXPECT_EQ(proxy.error().Message(), c.wantError);
    } else {
      ASSERT_TRUE(proxy) << proxy.error().Message();
      EXPECT_EQ(proxy->Url, c.url);
      EXPECT_EQ(proxy->UserName, c.user);
      EXPECT_EQ(proxy->Password, c.password);
    }
  }
}

TEST(ProxyTest, MatchesNoProxyEntries) {
  struct Case {
    const char* name;
    std::string list;
    std::string host;
    bool want;
    std::string wantError;  // "" = no error
  };
  // Entries are compiled and tried from left to right, so "tarn,a(b" matches before the broken
  // entry is reached, while "zzz,a(b" gets to it and fails. "*.tarn" turns into ".*.tarn", which
  // needs at least one character before "tarn", and the host here starts with that word. The comma
  // ending "other," leaves an empty last entry, which matches.
  const Case cases[] = {
      {"plain word anywhere", "zzz,r1", "tarn.r1.example", true, ""},
      {"a dot matches any character", "r1.example", "tarn.r1Aexample", true, ""},
      {"star entry after another character", "*.example", "tarn.example", true, ""},
      {"star entry needs a character before", "*.tarn", "tarn.r1.example", false, ""},
      {"matched with the port", ":8443", "h:8443", true, ""},
      {"no port to match", ":8443", "h", false, ""},
      {"no entry matches", "other,more", "tarn.r1.example", false, ""},
      {"an empty entry matches every host", "other,", "tarn.r1.example", true, ""},
      {"an earlier match wins over a later bad entry", "tarn,a(b", "tarn.r1.example", true, ""},
      {"a bad entry", "zzz,a(b", "h", false, "error parsing regexp: missing ): a(b: `a(b`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto matched = MatchesNoProxy(c.list, c.host);
    if (c.wantError.empty()) {
      ASSERT_TRUE(matched) << matched.error().Message();
      EXPECT_EQ(*matched, c.want);
    } else {
      ASSERT_FALSE(matched);
      EXPECT_EQ(matched.error().Message(), c.wantError);
    }
  }
}

TEST(ProxyTest, ChoosesByTheSchemeAndTheNoProxyList) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    // Initialised in the order HttpProxy, HttpsProxy, NoProxy, so {"", "p3:3", ""} sets the https
    // address only.
    ProxyConfig config;
    bool https;
    std::optional<std::string> want;
    std::string wantError;  // "" = no error
  };
  // Shared by the cases with https false too: ChooseProxy picks the settings by its flag, not by
  // the URL's scheme. The URL matters only for its host, in which the no-proxy entry "r1" is
  // found.
  const std::string url = "https://tarn.r1.example/?Action=X";
  // The last two cases pin the order of work: the address is parsed before the no-proxy list is
  // looked at, and the list is evaluated even when there is no proxy to bypass.
  const Case cases[] = {
      {"nothing set", {}, {}, true, std::nullopt, ""},
      {"upper-case variable first",
       {{"HTTPS_PROXY", "p1:1"}, {"https_proxy", "p2:2"}},
       {},
       true,
       "http://p1:1",
       ""},
      {"configured address first", {{"HTTPS_PROXY", "p1:1"}}, {"", "p3:3", ""}, true, "http://p3:3", ""},
      {"http ignores the https settings",
       {{"HTTPS_PROXY", "p1:1"}},
       {"", "p3:3", ""},
       false,
       std::nullopt,
       ""},
      {"http's own variables",
       {{"HTTP_PROXY", "p4:4"}, {"http_proxy", "p5:5"}},
       {},
       false,
       "http://p4:4",
       ""},
      {"lower-case variable", {{"http_proxy", "p5:5"}}, {}, false, "http://p5:5", ""},
      {"no-proxy exempts the host",
       {{"HTTPS_PROXY", "p1:1"}, {"NO_PROXY", "r1"}},
       {},
       true,
       std::nullopt,
       ""},
      {"lower-case no-proxy", {{"HTTPS_PROXY", "p1:1"}, {"no_proxy", "r1"}}, {}, true, std::nullopt, ""},
      {"configured no-proxy first",
       {{"HTTPS_PROXY", "p1:1"}, {"NO_PROXY", "r1"}},
       {"", "", "other"},
       true,
       "http://p1:1",
       ""},
      {"a bad address fails even for an exempt host",
       {{"HTTPS_PROXY", "ftp://p1"}, {"NO_PROXY", "r1"}},
       {},
       true,
       std::nullopt,
       "invalid proxy address ftp://p1: unsupported scheme"},
      {"a bad no-proxy entry fails without a proxy",
       {{"NO_PROXY", "a(b"}},
       {},
       true,
       std::nullopt,
       "error parsing regexp: missing ): a(b: `a(b`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to stay alive across the ChooseProxy call, which looks the variables up while it runs.
    utils::ScopedEnvironment env(c.env);
    const auto proxy = ChooseProxy(c.config, c.https, url);
    // Tested before `want`, since the error cases also hold nullopt there, which otherwise means a
    // direct connection.
    if (!c.wantError.empty()) {
      ASSERT_FALSE(proxy);
      EXPECT_EQ(proxy.error().Message(), c.wantError);
      continue;
    }
    ASSERT_TRUE(proxy) << proxy.error().Message();
    // Stops the test on a mismatch, so the dereference below never meets an empty optional.
    ASSERT_EQ(proxy->has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ((*proxy)->Url, *c.want);
    }
  }
}

}  // namespace
}  // namespace kelp::sdk::transport
