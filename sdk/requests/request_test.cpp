/*
 * Checks how RPC, ROA and common requests render their fields as URLs, query strings, bodies and
 * headers. The tests fill fresh requests through the setters and compare whole results, so a
 * change of order or encoding shows up. A common request has no underlying request until
 * TransToCvdRequest creates one, RPC or ROA by its path pattern. Tests that read Ontology's fields
 * convert first, then check that both objects see the same data.
 */
#include "sdk/requests/request.hpp"

#include "sdk/requests/common_request.hpp"

#include <gtest/gtest.h>

namespace kelp::sdk::requests {
namespace {

// The query follows key order, not insertion order, so B comes before Q in the last case. There a
// space becomes "+", "*" and "/" become %2A and %2F, "~" stays, and an empty value keeps its "=".
TEST(RpcRequestTest, BuildsUrlsAndQueries) {
  struct Case {
    const char* name;
    std::string scheme;
    std::string port;
    StringMap query;
    std::string wantUrl;
  };
  const Case cases[] = {
      {"no parameters, no port", "https", "", {}, "https://tarn.r1.example.com/?"},
      {"scheme lower-cased, port", "HTTPS", "8443", {{"A", "1"}}, "https://tarn.r1.example.com:8443/?A=1"},
      {"encoded values",
       "http",
       "",
       {{"Q", "ab c*d~e/f"}, {"B", ""}},
       "http://tarn.r1.example.com/?B=&Q=ab+c%2Ad~e%2Ff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RpcRequest request;
    request.SetScheme(c.scheme);
    request.SetDomain("tarn.r1.example.com");
    request.Base().Port = c.port;
    request.GetQueryParams() = c.query;
    EXPECT_EQ(request.BuildUrl(), c.wantUrl);
    // Searching for "/?" skips the slashes of "://", so the expected text starts at the path. The
    // field is read before BuildQueries runs, so it shows what was there after BuildUrl.
    EXPECT_EQ(request.Base().queries, c.wantUrl.substr(c.wantUrl.find("/?")));
    EXPECT_EQ(request.BuildQueries(), c.wantUrl.substr(c.wantUrl.find("/?")));
  }
}

TEST(RpcRequestTest, BodyIsTheFormOrEmptyAndPathParamsAreRefused) {
  RpcRequest request;
  EXPECT_EQ(request.GetBodyReader(), std::optional<std::string>(""));
  request.addFormParam("b", "x y");
  request.addFormParam("a", "1");
  EXPECT_EQ(request.GetBodyReader(), std::optional<std::string>("a=1&b=x+y"));
  auto status = request.addPathParam("id", "1");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Message(), "not support");
}

TEST(RpcRequestTest, InitWithApiInfoStartsAfresh) {
  RpcRequest request;
  // Added before InitWithApiInfo, so that the check for an empty query below shows that
  // initialisation discards earlier parameters.
  request.addQueryParam("Old", "1");
  request.InitWithApiInfo("tarn", "2018-08-08", "DescribeVirtualNodes", "tarnsvc", "regional");
  EXPECT_EQ(request.GetMethod(), "POST");
  EXPECT_TRUE(request.GetQueryParams().empty());
  EXPECT_EQ(request.GetProduct(), "tarn");
  EXPECT_EQ(request.GetVersion(), "2018-08-08");
  EXPECT_EQ(request.GetLocationServiceCode(), "tarnsvc");
  EXPECT_EQ(request.GetLocationEndpointType(), "regional");
  EXPECT_EQ(request.GetHeaders().at("x-cvd-version"), "2018-08-08");
  EXPECT_EQ(request.GetHeaders().at("x-cvd-action"), "DescribeVirtualNodes");
  EXPECT_EQ(request.GetHeaders().at("x-sdk-invoke-type"), "normal");
}

TEST(RoaRequestTest, BuildsPathUrlAndRawQueries) {
  RoaRequest request;
  request.InitWithApiInfo("tarn", "2019-01-01", "ListThings", "/things/[Id]/[Id]/sub", "", "");
  EXPECT_EQ(request.GetMethod(), "GET");
  // A ROA request does not keep the version it was given in its version field; the conversion test
  // below finds it in the x-cvd-version header instead.
  EXPECT_EQ(request.GetVersion(), "");
  ASSERT_TRUE(request.addPathParam("Id", "t 1"));
  request.SetScheme("HTTP");
  request.SetDomain("api.example.com");
  // Only the first placeholder is replaced; values are inserted unencoded.
  EXPECT_EQ(request.BuildUrl(), "http://api.example.com:/things/t 1/[Id]/sub");
  request.addQueryParam("Mode", "a b");
  request.addQueryParam("flag", "");
  EXPECT_EQ(request.BuildUrl(), "http://api.example.com:/things/t 1/[Id]/sub?Mode=a+b&flag=");
  // Unlike the URL, this text leaves "a b" unencoded and writes an empty value as the bare name,
  // "flag" rather than "flag=".
  EXPECT_EQ(request.BuildQueries(), "/things/t 1/[Id]/sub?Mode=a b&flag");
}

TEST(RoaRequestTest, BodyIsFormThenContentThenNothing) {
  RoaRequest request;
  EXPECT_EQ(request.GetBodyReader(), std::nullopt);
  // Content is set before the form, and the form still wins in the last check only because it
  // takes precedence; a present form hides the content.
  request.SetContent("raw");
  EXPECT_EQ(request.GetBodyReader(), std::optional<std::string>("raw"));
  request.addFormParam("k", "v");
  EXPECT_EQ(request.GetBodyReader(), std::optional<std::string>("k=v"));
}

TEST(CommonRequestTest, NewRequestHasDefaults) {
  auto request = NewCommonRequest();
  EXPECT_EQ(request->GetMethod(), "GET");
  EXPECT_EQ(request->GetAcceptFormat(), "JSON");
  const StringMap wantHeaders = {
      {"Accept-Encoding", "identity"}, {"x-sdk-client", "cpp/1.0.0"}, {"x-sdk-invoke-type", "common"}};
  EXPECT_EQ(request->GetHeaders(), wantHeaders);
  EXPECT_EQ(request->Ontology(), nullptr);
  request->TransToCvdRequest();
  EXPECT_EQ(request->GetStyle(), "RPC");
  // Conversion leaves the method at GET, although InitWithApiInfo on a plain RPC request sets
  // POST.
  EXPECT_EQ(request->GetMethod(), "GET");
}

TEST(CommonRequestTest, ConversionSharesTheFieldsByStyle) {
  struct Case {
    const char* name;
    std::string pathPattern;
    std::string apiName;
    std::string wantStyle;
    // An absent value means the header must be missing, an empty one that it must exist with empty
    // text. RPC requests write the header even without an action, while ROA requests leave it out.
    std::optional<std::string> wantActionHeader;
    std::string wantVersion;
    std::string wantEndpointType;
  };
  const Case cases[] = {
      {"rpc", "", "DescribeVirtualNodes", "RPC", "DescribeVirtualNodes", "2018-08-08", "regional"},
      {"rpc without action", "", "", "RPC", "", "2018-08-08", "regional"},
      {"roa", "/nodes", "ListNodes", "ROA", "ListNodes", "", ""},
      {"roa without action", "/nodes", "", "ROA", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = NewCommonRequest();
    request->Product = "tarn";
    request->Version = "2018-08-08";
    request->ApiName = c.apiName;
    request->ServiceCode = "tarnsvc";
    request->EndpointType = "regional";
    request->PathPattern = c.pathPattern;
    request->TransToCvdRequest();
    auto& ontology = *request->Ontology();
    EXPECT_EQ(ontology.GetStyle(), c.wantStyle);
    EXPECT_EQ(ontology.GetProduct(), "tarn");
    EXPECT_EQ(ontology.GetActionName(), c.apiName);
    EXPECT_EQ(ontology.GetVersion(), c.wantVersion);
    EXPECT_EQ(ontology.GetLocationServiceCode(), "tarnsvc");
    EXPECT_EQ(ontology.GetLocationEndpointType(), c.wantEndpointType);
    EXPECT_EQ(ontology.GetHeaders().at("x-cvd-version"), "2018-08-08");
    auto action = ontology.GetHeaders().find("x-cvd-action");
    if (c.wantActionHeader) {
      ASSERT_NE(action, ontology.GetHeaders().end());
      EXPECT_EQ(action->second, *c.wantActionHeader);
    } else {
      EXPECT_EQ(action, ontology.GetHeaders().end());
    }
    // Both views share one record.
    ontology.addHeaderParam("X-Seen", "1");
    request->addQueryParam("Q", "2");
    EXPECT_EQ(request->GetHeaders().at("X-Seen"), "1");
    EXPECT_EQ(ontology.GetQueryParams().at("Q"), "2");
  }
}

TEST(CommonRequestTest, RoaOntologySharesPathParams) {
  auto request = NewCommonRequest();
  request->PathPattern = "/nodes/[NodeId]";
  request->SetScheme("https");
  request->SetDomain("h");
  request->TransToCvdRequest();
  // The parameter is added through the common request after conversion, so the URL can contain it
  // only if the path parameters are shared.
  ASSERT_TRUE(request->addPathParam("NodeId", "n-1"));
  EXPECT_EQ(request->BuildUrl(), "https://h:/nodes/n-1");
}

TEST(CommonRequestTest, StringDumpsTheRequest) {
  auto request = NewCommonRequest();
  request->Base().Method = "POST";
  request->SetScheme("https");
  request->SetDomain("tarn.r1.example.com");
  request->ApiName = "List";
  request->addQueryParam("Status", "Running");
  // The request line carries the scheme in upper case; the host, the headers in key order and a
  // blank line follow. The version line is written even though no version was set.
  const std::string head =
      "POST /?Status=Running HTTPS/1.1\n"
      "Host: tarn.r1.example.com\n"
      "Accept-Encoding: identity\n"
      "x-cvd-action: List\n"
      "x-cvd-version: \n"
      "x-sdk-client: cpp/1.0.0\n"
      "x-sdk-invoke-type: common\n"
      "\n";
  EXPECT_EQ(request->String(), head);
  request->addFormParam("B", "2");
  request->addFormParam("A", "1");
  EXPECT_EQ(request->String(), head + "A: 1\nB: 2\n");
  request->SetContent("payload");
  EXPECT_EQ(request->String(), head + "payload\n");
}

TEST(UserAgentTest, ReservedKeysAreIgnoredAndOthersReplaced) {
  RpcRequest request;
  EXPECT_FALSE(request.GetUserAgent().has_value());
  request.AppendUserAgent("CORE", "9");
  request.AppendUserAgent("Cpp", "9");
  // An ignored key still has an effect: the optional now holds an empty map, so has_value alone
  // does not mean that there is an entry.
  ASSERT_TRUE(request.GetUserAgent().has_value());
  EXPECT_TRUE(request.GetUserAgent()->empty());
  request.AppendUserAgent("tool", "1");
  request.AppendUserAgent("tool", "2");
  // Stored keys keep their case, so "Tool" becomes a second entry, while the second "tool"
  // overwrites the first.
  request.AppendUserAgent("Tool", "3");
  EXPECT_EQ(*request.GetUserAgent(), (StringMap{{"Tool", "3"}, {"tool", "2"}}));
}

TEST(ContentTypeTest, SetAndGet) {
  RpcRequest request;
  EXPECT_EQ(request.GetContentType(), std::nullopt);
  request.SetContentType("text/plain");
  EXPECT_EQ(request.GetContentType(), std::optional<std::string>("text/plain"));
}

}  // namespace
}  // namespace kelp::sdk::requests
