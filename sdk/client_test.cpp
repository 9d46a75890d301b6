#include "sdk/client.hpp"

#include "sdk/auth/signers/algorithms.hpp"
#include "sdk/errors/client_error.hpp"
#include "sdk/errors/server_error.hpp"
#include "sdk/testing/fake_transport.hpp"
#include "sdk/utils/debug.hpp"
#include "sdk/utils/environment.hpp"
#include "sdk/utils/utils.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace kelp::sdk {
namespace {

using testing::FakeTransport;
using testing::HeaderValue;
using testing::QueryValue;
using transport::FailureKind;

constexpr const char* kSecret = "s3cr3t-Key-Value";

// The call the command-line program makes, against a fake connection layer.
struct Call {
  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
  std::shared_ptr<Config> config = NewConfig();
  std::unique_ptr<Client> client = std::make_unique<Client>();
  std::shared_ptr<requests::CommonRequest> request = requests::NewCommonRequest();

  explicit Call(bool standard = true) {
    if (standard) {
      config->WithHttpTransport(fake);
    } else {
      config->WithTransport(fake);
    }
    EXPECT_TRUE(client->InitWithOptions("r1", config,
                                        std::make_shared<const auth::AccessKeyCredential>("AKID", kSecret)));
    client->EndpointType = "regional";
    request->Base().Method = "POST";
    request->Base().Scheme = "https";
    request->Base().RegionId = "r1";
    request->Product = "tarn";
    request->EndpointType = "regional";
    request->Version = "2018-08-08";
    request->ApiName = "DescribeVirtualNodes";
  }

  Expected<responses::CommonResponse> Run() { return client->ProcessCommonRequest(*request); }
};

TEST(ClientInitTest, RegionAndCredentialChecks) {
  struct Case {
    std::string region;
    bool ok;
  };
  for (const Case& c : {Case{"cn-lake_1", true}, Case{"", true}, Case{"r.1", false}, Case{"r 1", false},
                        Case{"r\xC3\xA9", false}}) {
    SCOPED_TRACE(c.region);
    Client client;
    auto status = client.InitWithAccessKey(c.region, "id", "secret");
    EXPECT_EQ(status.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(status.error().Message(), "regionId contains invalid characters");
    }
  }
  Client client;
  EXPECT_EQ(client.Init().error().Message(), "not support yet");
  auto request = requests::NewCommonRequest();
  auto uninitialised = client.ProcessCommonRequest(*request);
  ASSERT_FALSE(uninitialised);
}

TEST(ClientInitTest, DefaultConfiguration) {
  auto config = NewConfig();
  EXPECT_FALSE(config->AutoRetry);
  EXPECT_EQ(config->MaxRetryTime, 3);
  EXPECT_EQ(config->MaxTaskQueueSize, 1000);
  EXPECT_EQ(config->TaskPoolSize, 5);
  EXPECT_EQ(config->Scheme, "HTTP");
  EXPECT_EQ(config->Timeout.count(), 0);
  EXPECT_EQ(&config->WithAutoRetry(true).WithMaxRetryTime(7), config.get());
  EXPECT_EQ(config->MaxRetryTime, 7);
}

TEST(PipelineTest, SendsTheProgramsCallExactly) {
  utils::ScopedEnvironment env({{"KELPCTL_SERVICE_DOMAIN", "example.test"}});
  Call call;
  call.request->GetQueryParams()["Status"] = "Running";
  auto response = call.Run();
  ASSERT_TRUE(response) << response.error().Message();
  ASSERT_EQ(call.fake->Requests.size(), 1u);
  const auto& sent = call.fake->Requests[0];
  EXPECT_EQ(sent.Method, "POST");
  EXPECT_EQ(sent.Url.rfind("https://tarn.r1.example.test/?", 0), 0u) << sent.Url;
  EXPECT_EQ(sent.Body, std::optional<std::string>(""));
  std::vector<std::string> names;
  for (const auto& header : sent.Headers) names.push_back(header.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Accept-Encoding", "Content-Type", "x-cvd-action",
                                             "x-cvd-version", "x-sdk-client", "x-sdk-core-version",
                                             "x-sdk-invoke-type", "User-Agent"}));
  EXPECT_EQ(HeaderValue(sent, "x-sdk-invoke-type"), "common");
  EXPECT_EQ(HeaderValue(sent, "x-cvd-action"), "DescribeVirtualNodes");
  EXPECT_EQ(HeaderValue(sent, "x-sdk-core-version"), "0.0.1");
  EXPECT_EQ(HeaderValue(sent, "User-Agent"), DefaultUserAgent());
  EXPECT_EQ(DefaultUserAgent().rfind("CorvidCloud (linux; amd64) cpp/", 0), 0u);
  EXPECT_TRUE(DefaultUserAgent().ends_with(" Core/0.0.1"));
  EXPECT_EQ(QueryValue(sent.Url, "Status"), "Running");
  EXPECT_EQ(QueryValue(sent.Url, "RegionId"), "r1");
  EXPECT_EQ(QueryValue(sent.Url, "AccessKeyId"), "AKID");
  EXPECT_EQ(QueryValue(sent.Url, "Signature"),
            auth::signers::ShaHmac1(call.request->GetStringToSign(), std::string(kSecret) + "&"));
  EXPECT_EQ(sent.Timeout, std::chrono::seconds(10));
  EXPECT_EQ(sent.ConnectTimeout, std::chrono::seconds(5));
  EXPECT_EQ(sent.Url.find(kSecret), std::string::npos);
  EXPECT_EQ(call.request->GetDomain(), "tarn.r1.example.test");
}

TEST(PipelineTest, NetworkNamesAndHosts) {
  utils::ScopedEnvironment env({{"KELPCTL_SERVICE_DOMAIN", "example.test"}});
  struct Case {
    std::string network;
    std::string wantHost;  // "" = rejected
  };
  for (const Case& c : {Case{"vpc", "tarn-vpc.r1.example.test"}, Case{"public", "tarn.r1.example.test"},
                        Case{"", "tarn.r1.example.test"}, Case{"a.b", ""}, Case{"v pc", ""}}) {
    SCOPED_TRACE(c.network);
    Call call;
    call.client->Network = c.network;
    auto response = call.Run();
    if (c.wantHost.empty()) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().Message(), "netWork contains invalid characters");
      EXPECT_TRUE(call.fake->Requests.empty());
    } else {
      ASSERT_TRUE(response);
      EXPECT_EQ(call.fake->Requests.at(0).Url.rfind("https://" + c.wantHost + "/?", 0), 0u);
    }
  }
}

TEST(PipelineTest, UserAgentItems) {
  utils::ScopedEnvironment env({});
  Call call;
  call.config->WithUserAgent("kelpctl/1.2");
  call.client->AppendUserAgent("shared", "client");
  call.client->AppendUserAgent("only", "client");
  call.client->AppendUserAgent("core", "x");
  call.request->AppendUserAgent("shared", "request");
  // A User-Agent among the request's own headers gives way: one is sent.
  call.request->Base().Headers["user-agent"] = "mine";
  ASSERT_TRUE(call.Run());
  const auto& sent = call.fake->Requests.at(0);
  EXPECT_EQ(HeaderValue(sent, "User-Agent"),
            DefaultUserAgent() + " only/client shared/request Extra/kelpctl/1.2");
  EXPECT_EQ(std::count_if(sent.Headers.begin(), sent.Headers.end(),
                          [](const auto& header) { return utils::ToLower(header.first) == "user-agent"; }),
            1);
}

TEST(PipelineTest, TimeoutsByPrecedence) {
  utils::ScopedEnvironment env({});
  using std::chrono::seconds;
  struct Case {
    const char* name;
    seconds request;
    seconds client;
    seconds config;
    std::string product;
    std::string action;
    seconds wantRead;
  };
  const Case cases[] = {
      {"defaults", seconds(0), seconds(0), seconds(0), "tarn", "DescribeVirtualNodes", seconds(10)},
      {"request wins", seconds(3), seconds(4), seconds(6), "Roost", "CreateInstance", seconds(3)},
      {"client next", seconds(0), seconds(4), seconds(6), "roost", "CreateInstance", seconds(4)},
      {"configured deadline next", seconds(0), seconds(0), seconds(6), "roost", "CreateInstance", seconds(6)},
      {"per-action table", seconds(0), seconds(0), seconds(0), "Roost", "CreateInstance", seconds(86)},
      {"table is case-sensitive on actions", seconds(0), seconds(0), seconds(0), "roost", "createinstance",
       seconds(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    call.config->WithTimeout(c.config);
    ASSERT_TRUE(call.client->InitWithOptions(
        "r1", call.config, std::make_shared<const auth::AccessKeyCredential>("AKID", kSecret)));
    call.client->EndpointType = "regional";
    call.client->SetReadTimeout(c.client);
    call.client->SetConnectTimeout(c.client * 2);
    call.request->SetReadTimeout(c.request);
    call.request->Product = c.product;
    call.request->ApiName = c.action;
    ASSERT_TRUE(call.Run());
    const auto& sent = call.fake->Requests.at(0);
    EXPECT_EQ(sent.Timeout, c.wantRead);
    EXPECT_EQ(sent.ConnectTimeout, c.client.count() ? c.client * 2 : seconds(5));
  }
}

TEST(PipelineTest, ProxySelection) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string clientProxy;
    std::string clientNoProxy;
    std::string scheme;
    std::optional<std::string> wantProxy;
    std::string wantUser;
  };
  const Case cases[] = {
      {"none", {}, "", "", "https", std::nullopt, ""},
      {"HTTPS_PROXY",
       {{"HTTPS_PROXY", "http://p1:3128"}, {"https_proxy", "http://p2:3128"}},
       "",
       "",
       "https",
       "http://p1:3128",
       ""},
      {"https_proxy", {{"https_proxy", "p2:3128"}}, "", "", "https", "http://p2:3128", ""},
      {"client wins",
       {{"HTTPS_PROXY", "http://p1:3128"}},
       "http://u%40x%20y+z:p%3Aw@cp:8080/",
       "",
       "https",
       "http://cp:8080",
       "u@x y+z"},
      {"path, query and fragment left out",
       {{"HTTPS_PROXY", "http://p1:3128/squid?a=b#c"}},
       "",
       "",
       "https",
       "http://p1:3128",
       ""},
      {"no port: the scheme's own", {{"HTTPS_PROXY", "http://p1"}}, "", "", "https", "http://p1:80", ""},
      {"empty port", {{"HTTPS_PROXY", "http://p1:/"}}, "", "", "https", "http://p1:80", ""},
      {"https proxy without a port",
       {{"HTTPS_PROXY", "HTTPS://[fd00::1]"}},
       "",
       "",
       "https",
       "https://[fd00::1]:443",
       ""},
      {"socks proxy without a port",
       {{"HTTPS_PROXY", "socks5h://p1"}},
       "",
       "",
       "https",
       "socks5h://p1:1080",
       ""},
      {"http scheme uses HTTP_PROXY",
       {{"HTTPS_PROXY", "http://p1:1"}, {"http_proxy", "http://p3:3"}},
       "",
       "",
       "http",
       "http://p3:3",
       ""},
      {"no-proxy plain word",
       {{"HTTPS_PROXY", "http://p1:1"}, {"NO_PROXY", "zzz,r1.example"}},
       "",
       "",
       "https",
       std::nullopt,
       ""},
      {"no-proxy star entry",
       {{"HTTPS_PROXY", "http://p1:1"}, {"no_proxy", "*.example"}},
       "",
       "",
       "https",
       std::nullopt,
       ""},
      {"no-proxy star needs a character before",
       {{"HTTPS_PROXY", "http://p1:1"}, {"NO_PROXY", "*.tarn"}},
       "",
       "",
       "https",
       "http://p1:1",
       ""},
      {"no-proxy miss",
       {{"HTTPS_PROXY", "http://p1:1"}, {"NO_PROXY", "other,more"}},
       "",
       "",
       "https",
       "http://p1:1",
       ""},
      {"trailing comma bypasses all",
       {{"HTTPS_PROXY", "http://p1:1"}, {"NO_PROXY", "other,"}},
       "",
       "",
       "https",
       std::nullopt,
       ""},
      {"client no-proxy wins",
       {{"HTTPS_PROXY", "http://p1:1"}, {"NO_PROXY", "nomatch"}},
       "",
       "tarn",
       "https",
       std::nullopt,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = c.env;
    env["KELPCTL_SERVICE_DOMAIN"] = "example.test";
    utils::ScopedEnvironment scoped(env);
    Call call;
    call.client->SetHttpsProxy(c.clientProxy);
    call.client->SetNoProxy(c.clientNoProxy);
    call.request->Base().Scheme = c.scheme;
    auto response = call.Run();
    ASSERT_TRUE(response) << response.error().Message();
    const auto& sent = call.fake->Requests.at(0);
    ASSERT_EQ(sent.Proxy.has_value(), c.wantProxy.has_value());
    if (c.wantProxy) {
      EXPECT_EQ(sent.Proxy->Url, *c.wantProxy);
      EXPECT_EQ(sent.Proxy->UserName, c.wantUser);
      if (!c.wantUser.empty()) {
        EXPECT_EQ(sent.Proxy->Password, "p:w");
      }
    }
    for (const auto& header : sent.Headers) {
      EXPECT_NE(header.first, "Proxy-Authorization");
      EXPECT_NE(header.first, "Authorization");
    }
  }
}

TEST(PipelineTest, EachCallChoosesItsProxyAfresh) {
  Call call;
  {
    utils::ScopedEnvironment env({{"HTTPS_PROXY", "http://p1:1"}});
    ASSERT_TRUE(call.Run());
  }
  {
    utils::ScopedEnvironment env({{"HTTPS_PROXY", "http://p1:1"}, {"NO_PROXY", "tarn"}});
    ASSERT_TRUE(call.Run());
  }
  ASSERT_EQ(call.fake->Requests.size(), 2u);
  EXPECT_TRUE(call.fake->Requests[0].Proxy.has_value());
  EXPECT_FALSE(call.fake->Requests[1].Proxy.has_value());
}

TEST(PipelineTest, BadProxySettingsEndTheCall) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {"bad port",
       {{"HTTPS_PROXY", "http://user:hunter2@p1:99999"}},
       "invalid proxy address http://user:******@p1:99999: invalid port"},
      {"a user name alone may be a token",
       {{"HTTPS_PROXY", "http://ghp_token@p1:99999"}},
       "invalid proxy address http://******@p1:99999: invalid port"},
      {"raw # in the password",
       {{"HTTPS_PROXY", "http://alice:Pr0xyPa55#word@127.0.0.1:3128"}},
       "invalid proxy address http://******@127.0.0.1:3128: a '/', '?' or '#' in the user name or password "
       "must "
       "be percent-encoded"},
      {"raw / and ? in the password",
       {{"HTTPS_PROXY", "http://alice:se/cr?et@p1:3128"}},
       "invalid proxy address http://******@p1:3128: a '/', '?' or '#' in the user name or password must be "
       "percent-encoded"},
      {"\"://\" in a password without a scheme",
       {{"HTTPS_PROXY", "alice:Pw1://Xy9@127.0.0.1:3128"}},
       "invalid proxy address http://******@127.0.0.1:3128: a '/', '?' or '#' in the user name or password "
       "must "
       "be percent-encoded"},
      {"bad scheme",
       {{"HTTPS_PROXY", "ftp://p1:21"}},
       "invalid proxy address ftp://p1:21: unsupported scheme"},
      {"bad no-proxy",
       {{"HTTPS_PROXY", "http://p1:1"}, {"NO_PROXY", "a(b"}},
       "error parsing regexp: missing ): a(b: `a(b`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    utils::ScopedEnvironment env(c.env);
    Call call;
    auto response = call.Run();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().Message(), c.want);
    EXPECT_TRUE(call.fake->Requests.empty());
  }
}

TEST(PipelineTest, CustomTransportsGetNoConnectionSettings) {
  utils::ScopedEnvironment env({{"HTTPS_PROXY", "http://p1:1"}, {"SSL_CERT_FILE", "/ca.pem"}});
  Call call(/*standard=*/false);
  call.client->SetHTTPSInsecure(true);
  ASSERT_TRUE(call.Run());
  const auto& sent = call.fake->Requests.at(0);
  EXPECT_FALSE(sent.Proxy.has_value());
  EXPECT_FALSE(sent.Insecure);
  EXPECT_EQ(sent.CaFile, "");
  EXPECT_EQ(sent.ConnectTimeout.count(), 0);
  EXPECT_EQ(sent.Timeout, std::chrono::seconds(10));
}

TEST(PipelineTest, CertificateSettings) {
  utils::ScopedEnvironment env({{"SSL_CERT_FILE", "/ca.pem"}, {"SSL_CERT_DIR", "/certs"}});
  struct Case {
    bool client;
    std::optional<bool> request;
    bool want;
  };
  for (const Case& c : {Case{false, std::nullopt, false}, Case{true, std::nullopt, true},
                        Case{true, false, false}, Case{false, true, true}}) {
    Call call;
    call.client->SetHTTPSInsecure(c.client);
    if (c.request) call.request->SetHTTPSInsecure(*c.request);
    ASSERT_TRUE(call.Run());
    const auto& sent = call.fake->Requests.at(0);
    EXPECT_EQ(sent.Insecure, c.want);
    EXPECT_EQ(sent.CaFile, "/ca.pem");
    EXPECT_EQ(sent.CaPath, "/certs");
  }
}

TEST(PipelineTest, RetriesAndTheirOutcomes) {
  using Reply = Expected<transport::HttpResponse>;
  const Reply refused =
      FakeTransport::Failure(FailureKind::Other, "POST https://tarn.r1.x: connection refused");
  const Reply deadline =
      FakeTransport::Failure(FailureKind::DeadlineExceeded, "POST https://tarn.r1.x: time-out");
  const Reply untrusted =
      FakeTransport::Failure(FailureKind::UntrustedCertificate, "POST https://tarn.r1.x: cert");
  const Reply unavailable = FakeTransport::Answer(503, R"({"Code":"ServiceUnavailable","Message":"busy"})");
  const Reply ok = FakeTransport::Answer(200, "{}");
  struct Case {
    const char* name;
    bool autoRetry;
    std::vector<Reply> replies;
    std::size_t wantAttempts;
    std::string wantError;  // "" = success; a prefix otherwise
  };
  const std::string timedOut4 =
      "[SDK.TimeoutError] The request timed out 4 times(4 for retry), perhaps we should have the threshold "
      "raised a "
      "little?";
  const Case cases[] = {
      {"no retry: 503 is a server error",
       false,
       {unavailable, ok},
       1,
       "SDK.ServerError\nErrorCode: ServiceUnavailable"},
      {"no retry: failure unchanged", false, {refused, ok}, 1, "POST https://tarn.r1.x: connection refused"},
      {"retry: connect failures",
       true,
       {refused, refused, refused, refused},
       4,
       timedOut4 + " Connect timeout. Please set a valid ConnectTimeout.\ncaused by:\nPOST "
                   "https://tarn.r1.x: connection refused"},
      {"retry: read time-out last",
       true,
       {refused, refused, refused, deadline},
       4,
       timedOut4 + " Read timeout. Please set a valid ReadTimeout."},
      {"retry: untrusted certificate stops", true, {untrusted, ok}, 1, "POST https://tarn.r1.x: cert"},
      {"retry: 5xx then success", true, {unavailable, refused, ok}, 3, ""},
      {"retry: 5xx to the end",
       true,
       {unavailable, unavailable, unavailable, unavailable, ok},
       4,
       "SDK.ServerError\nErrorCode: ServiceUnavailable"},
      {"retry: 4xx is final", true, {FakeTransport::Answer(404, "{}"), ok}, 1, "SDK.ServerError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    utils::ScopedEnvironment env({});
    Call call;
    call.config->WithAutoRetry(c.autoRetry);
    for (const auto& reply : c.replies) call.fake->Replies.push_back(reply);
    auto response = call.Run();
    EXPECT_EQ(call.fake->Requests.size(), c.wantAttempts);
    if (c.wantError.empty()) {
      ASSERT_TRUE(response) << response.error().Message();
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().Message().rfind(c.wantError, 0), 0u) << response.error().Message();
    }
    // Every attempt is signed afresh.
    std::set<std::string> nonces;
    for (const auto& sent : call.fake->Requests) nonces.insert(QueryValue(sent.Url, "SignatureNonce"));
    EXPECT_EQ(nonces.size(), call.fake->Requests.size());
  }
}

TEST(PipelineTest, SourceAddressForwarding) {
  utils::ScopedEnvironment env({});
  struct Case {
    const char* name;
    std::string secure;
    std::string pathPattern;
    bool wantQuery;
    bool wantHeader;
  };
  const Case cases[] = {{"rpc", "true", "", true, false},
                        {"roa", "false", "/nodes", false, true},
                        {"not a flag", "yes", "", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    call.client->SourceIp = "10.0.0.9";
    call.client->SecureTransport = c.secure;
    call.request->PathPattern = c.pathPattern;
    ASSERT_TRUE(call.Run());
    const auto& sent = call.fake->Requests.at(0);
    EXPECT_EQ(QueryValue(sent.Url, "SourceIp") == "10.0.0.9", c.wantQuery);
    EXPECT_EQ(HeaderValue(sent, "x-cvd-proxy-source-ip") == "10.0.0.9", c.wantHeader);
  }
}

TEST(PipelineTest, SignatureMismatchRecommendation) {
  utils::ScopedEnvironment env({});
  Call call;
  call.fake->Handler = [&call](const transport::HttpRequest&) {
    std::string body =
        R"({"Code":"SignatureDoesNotMatch","RequestId":"r-9","Message":"server string to sign is:)" +
        call.request->GetStringToSign() + R"("})";
    return FakeTransport::Answer(400, body, {{"X-Request-Id", "r-9"}});
  };
  auto response = call.Run();
  ASSERT_FALSE(response);
  const auto* server = response.error().As<errors::ServerError>();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->Recommend(), "InvalidAccessKeySecret: Please check you AccessKeySecret");
  EXPECT_NE(response.error().Message().find("RespHeaders: map[X-Request-Id:[r-9]]"), std::string::npos);
}

TEST(PipelineTest, DebugLinesMaskSensitiveValues) {
  utils::ScopedEnvironment env({{"KELPCTL_SERVICE_DOMAIN", "example.test"}});
  Call call;
  call.request->ApiName = "CreateVirtualNode";
  call.request->GetQueryParams()["KubeConfig"] = "YXBpVmVyc2lvbjogdjEK";
  call.request->GetQueryParams()["Name"] = "vn";
  call.fake->Replies.push_back(
      FakeTransport::Answer(200, R"({"RequestId":"r-1"})", {{"Content-Type", "application/json"}}));
  utils::ScopedDebugCapture debug;
  ASSERT_TRUE(call.Run());
  const std::string text = debug.Text();
  EXPECT_NE(text.find("> POST /?AccessKeyId=AKID&Action=CreateVirtualNode&"), std::string::npos) << text;
  EXPECT_NE(text.find("KubeConfig=******&Name=vn"), std::string::npos) << text;
  EXPECT_NE(text.find("\n> Host: tarn.r1.example.test\n"), std::string::npos);
  EXPECT_NE(text.find("\n> x-cvd-action: CreateVirtualNode\n"), std::string::npos);
  EXPECT_NE(text.find("\n>\n Retry Times: 0.\n< HTTP/1.1 200 OK\n< Content-Type: application/json\n<\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("{\"RequestId\":\"r-1\"}\n"));
  EXPECT_EQ(text.find("YXBpVmVyc2lvbjogdjEK"), std::string::npos);
  EXPECT_EQ(text.find(kSecret), std::string::npos);
  // What is sent is unchanged.
  EXPECT_EQ(QueryValue(call.fake->Requests.at(0).Url, "KubeConfig"), "YXBpVmVyc2lvbjogdjEK");
}

// A service that echoes its string to sign in an error body repeats the
// sensitive value; the debug line of the body masks it too.
TEST(PipelineTest, DebugLineOfAnEchoingBodyIsMasked) {
  utils::ScopedEnvironment env({{"KELPCTL_SERVICE_DOMAIN", "example.test"}});
  Call call;
  call.request->ApiName = "CreateVirtualNode";
  call.request->GetQueryParams()["KubeConfig"] = "YXBpVmVyc2lvbjogdjEK";
  call.fake->Handler = [&call](const transport::HttpRequest&) {
    std::string body =
        R"({"Code":"SignatureDoesNotMatch","RequestId":"r-9","Message":"server string to sign is:)" +
        call.request->GetStringToSign() + R"("})";
    return FakeTransport::Answer(400, body, {{"X-Request-Id", "r-9"}});
  };
  utils::ScopedDebugCapture debug;
  auto response = call.Run();
  ASSERT_FALSE(response);
  const std::string text = debug.Text();
  EXPECT_NE(text.find("KubeConfig%3D******%26"), std::string::npos) << text;
  EXPECT_EQ(text.find("YXBpVmVyc2lvbjogdjEK"), std::string::npos) << text;
  // The error text shows the echoed string to sign masked as well, and the
  // comparison behind the recommendation still saw the real texts.
  const std::string err = response.error().Message();
  EXPECT_NE(err.find("KubeConfig%3D******%26"), std::string::npos) << err;
  EXPECT_EQ(err.find("YXBpVmVyc2lvbjogdjEK"), std::string::npos) << err;
  EXPECT_NE(err.find("Recommend: InvalidAccessKeySecret: Please check you AccessKeySecret"), std::string::npos);
}

// An answer can echo a secret where no "KubeConfig=" stands in front of it:
// a page that HTML-escapes the request target, a message that quotes the
// value. Neither the debug lines nor the error may show it.
TEST(PipelineTest, EchoesOfASecretWithoutItsNameAreMasked) {
  const std::string secret = "YXBpVmVyc2lvbjogdjEK+/=";
  struct Case {
    const char* name;
    std::function<std::string(const transport::HttpRequest&)> body;
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::string form = "";  // a form value of the same name, when not empty
  };
  const Case cases[] = {
      {"page echoing the target",
       [](const transport::HttpRequest& sent) {
         std::string target = sent.Url.substr(sent.Url.find("/?"));
         for (std::size_t at = target.find('&'); at != std::string::npos; at = target.find('&', at + 5)) {
           target.replace(at, 1, "&amp;");
         }
         return "<html><p>Rejected: " + target + "</p></html>";
       }},
      {"message quoting the value",
       [&secret](const transport::HttpRequest&) {
         return R"({"Code":"InvalidKubeConfig","Message":"The KubeConfig ')" + secret + R"(' is invalid"})";
       }},
      {"recommendation quoting the value",
       [&secret](const transport::HttpRequest&) {
         return R"({"Code":"InvalidKubeConfig","Message":"bad","Recommend":"see https://help.test/?k=)" + secret +
                R"("})";
       }},
      {"code and ids quoting the value",
       [&secret](const transport::HttpRequest&) {
         return R"({"Code":"Bad )" + secret + R"(","RequestId":")" + secret + R"(","HostId":")" + secret +
                R"(","Message":"bad"})";
       }},
      {"message from a JSON writer that escapes slashes and pluses",
       [](const transport::HttpRequest&) {
         return std::string(R"({"Code":"InvalidKubeConfig","Message":"The KubeConfig 'YXBpVmVyc2lvbjogdjEK\u002B\/=' is invalid"})");
       }},
      // An echo of the longer of two values of one name is masked whole,
      // even when it holds the shorter one.
      {"message quoting a form value that holds the query value",
       [&secret](const transport::HttpRequest&) {
         return R"({"Code":"InvalidKubeConfig","Message":"The KubeConfig 'FORMHEAD)" + secret +
                R"(FORMTAIL' is invalid"})";
       },
       {},
       "FORMHEAD" + secret + "FORMTAIL"},
      {"header quoting the value",
       [](const transport::HttpRequest&) { return std::string(R"({"Code":"InvalidKubeConfig","Message":"bad"})"); },
       {{"X-Rejected", "KubeConfig " + secret}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    utils::ScopedEnvironment env({{"KELPCTL_SERVICE_DOMAIN", "example.test"}});
    Call call;
    call.request->ApiName = "CreateVirtualNode";
    call.request->GetQueryParams()["KubeConfig"] = secret;
    if (!c.form.empty()) call.request->GetFormParams()["KubeConfig"] = c.form;
    call.fake->Handler = [&c](const transport::HttpRequest& sent) {
      return FakeTransport::Answer(400, c.body(sent), c.headers);
    };
    utils::ScopedDebugCapture debug;
    auto response = call.Run();
    ASSERT_FALSE(response);
    for (const std::string& shown : {debug.Text(), response.error().Message()}) {
      EXPECT_EQ(shown.find("YXBpVmVyc2lvbjogdjEK"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("FORMHEAD"), std::string::npos) << shown;
      EXPECT_EQ(shown.find("FORMTAIL"), std::string::npos) << shown;
      EXPECT_NE(shown.find("******"), std::string::npos) << shown;
    }
  }
}

TEST(PipelineTest, LocationLookupGoesThroughTheSameClient) {
  utils::ScopedEnvironment env({{"KELPCTL_LOCATION_HOST", "location.localhost"}});
  Call call;
  call.client->EndpointType = "";
  call.request->Product = "LocProbe";
  call.request->ServiceCode = "locprobe";
  call.request->EndpointType = "";
  call.fake->Handler = [](const transport::HttpRequest& sent) {
    if (QueryValue(sent.Url, "Action") == "DescribeEndpoints") {
      return FakeTransport::Answer(
          200, R"({"Success":true,"Endpoints":{"Endpoint":[{"Endpoint":"locprobe.r1.located.example"}]}})");
    }
    return FakeTransport::Answer(200, "{}");
  };
  ASSERT_TRUE(call.Run());
  ASSERT_EQ(call.fake->Requests.size(), 2u);
  const auto& lookup = call.fake->Requests[0];
  EXPECT_EQ(lookup.Method, "GET");
  EXPECT_EQ(lookup.Url.rfind("https://location.localhost/?", 0), 0u) << lookup.Url;
  EXPECT_EQ(QueryValue(lookup.Url, "ServiceCode"), "locprobe");
  EXPECT_EQ(QueryValue(lookup.Url, "Type"), "openAPI");
  EXPECT_EQ(QueryValue(lookup.Url, "Version"), "2015-06-12");
  EXPECT_FALSE(QueryValue(lookup.Url, "Signature").empty());
  EXPECT_EQ(call.fake->Requests[1].Url.rfind("https://locprobe.r1.located.example/?", 0), 0u);
}

}  // namespace
}  // namespace kelp::sdk
