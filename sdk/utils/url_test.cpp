/*
 * Pins the URL helpers with tables of cases: one URL cut four ways, URLs that can or cannot be
 * sent, and addresses split into host and port. Each row runs under SCOPED_TRACE, so a failure
 * names its row. In the error tables an empty wantError marks a row that must succeed; otherwise
 * the whole error text is compared.
 */
#include "sdk/utils/url.hpp"

#include <gtest/gtest.h>

namespace kelp::sdk::utils {
namespace {

TEST(UrlTest, CutsAUrlIntoItsPieces) {
  struct Case {
    const char* name;
    std::string url;
    std::string host;
    std::string origin;
    std::string requestUri;
    std::string target;
  };
  const Case cases[] = {
      {"a call", "https://tarn.r1.example/?Action=X&b=1", "tarn.r1.example", "https://tarn.r1.example",
       "/?Action=X&b=1", "/Action=X&b=1"},
      {"a query without a path", "http://h:8080?x=1", "h:8080", "http://h:8080", "/?x=1", "/x=1"},
      {"neither path nor query", "https://h", "h", "https://h", "/", "/"},
      {"a fragment ends the host", "https://h#f", "h", "https://h", "/", "/"},
      {"path, query and fragment", "https://h/p/q?x#f", "h", "https://h", "/p/q?x#f", "/p/qx#f"},
      {"an address in brackets", "https://[fd00::1]:443/?a", "[fd00::1]:443", "https://[fd00::1]:443", "/?a",
       "/a"},
      {"no scheme", "h:1/p", "h:1", "h:1", "/p", "/p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UrlHost(c.url), c.host);
    EXPECT_EQ(UrlOrigin(c.url), c.origin);
    EXPECT_EQ(UrlRequestUri(c.url), c.requestUri);
    EXPECT_EQ(UrlTarget(c.url), c.target);
  }
}

TEST(UrlTest, ChecksWhatCanBeSent) {
  struct Case {
    const char* name;
    std::string url;
    std::string wantError;  // "" = can be sent
  };
  // Errors repeat the lower-cased scheme and the host but not the path or query. Without "://" the
  // scheme is empty, hence "POST ://h".
  const Case cases[] = {
      {"https", "https://h/?a=1", ""},
      {"scheme in any case", "HTTP://h:80/", ""},
      {"other scheme", "ftp://h/", "POST ftp://h: invalid URL"},
      {"no scheme", "h/?a", "POST ://h: invalid URL"},
      {"empty host", "https:///?a", "POST https://: invalid URL"},
      {"user info", "https://u@h/", "POST https://u@h: invalid URL"},
      {"space in the host", "https://a b/", "POST https://a b: invalid URL"},
      {"backslash in the host", "https://a\\b/", "POST https://a\\b: invalid URL"},
      {"control character in the host", "https://a\x7f/", "POST https://a\x7f: invalid URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status checked = CheckUrl("POST", c.url);
    if (c.wantError.empty()) {
      EXPECT_TRUE(checked) << checked.error().Message();
    } else {
      // Has to stop the test here, since error() may be read only from a failed result.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().Message(), c.wantError);
    }
  }
}

TEST(UrlTest, SplitsHostAndPort) {
  struct Case {
    std::string text;
    std::string host;
    std::string port;
    std::string wantError;  // "" = splits
  };
  // The limits are tested from both sides: 65535 passes and 65536 fails. "h:" counts as naming no
  // port, and "h:000080" fails for its six digits although its value is in range.
  const Case cases[] = {
      {"h:80", "h", "80", ""},
      {"h", "h", "", ""},
      {"h:", "h", "", ""},
      {"h:65535", "h", "65535", ""},
      {"[::1]:443", "[::1]", "443", ""},
      {"[::1]", "[::1]", "", ""},
      {"[::1", "", "", "missing ']' in host"},
      {"[::1]x", "", "", "invalid host"},
      {":80", "", "", "missing host"},
      {"a b:1", "", "", "invalid host"},
      {"h:65536", "", "", "invalid port"},
      {"h:000080", "", "", "invalid port"},
      {"h:8a", "", "", "invalid port"},
      {"h:-1", "", "", "invalid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto split = SplitHostPort(c.text);
    if (c.wantError.empty()) {
      ASSERT_TRUE(split) << split.error();
      EXPECT_EQ(split->Host, c.host);
      EXPECT_EQ(split->Port, c.port);
    } else {
      ASSERT_FALSE(split);
      EXPECT_EQ(split.error(), c.wantError);
    }
  }
}

}  // namespace
}  // namespace kelp::sdk::utils
