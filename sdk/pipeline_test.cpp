// The call pipeline against real HTTPS stand-ins started by the tests: the
// API server of testing/https_server.py, a forward proxy and the probe
// program.
#include "base/testing/process_env.hpp"
#include "base/testing/temp_dir.hpp"
#include "sdk/client.hpp"
#include "sdk/errors/client_error.hpp"
#include "sdk/errors/server_error.hpp"
#include "sdk/responses/json_reader.hpp"
#include "sdk/testing/test_server.hpp"
#include "sdk/transport/curl_transport.hpp"
#include "sdk/utils/environment.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kelp::sdk {
namespace {

using testing::HttpsServer;
using testing::LoggedRequest;

// Signs the in-process calls and is passed to the probe program too, so the debug-line test can
// search the probe's output for it.
constexpr const char* kSecret = "pipeline-Secret-9";

// Shares one directory, one set of test certificates and one trusted server among the tests of a
// suite. Suite set-up records its problems as text, and SetUp turns that text into a skip or a
// failure of each test. Because the server's log grows across tests, a test notes its length first
// and looks at later entries only.
class HttpsPipelineTest : public ::testing::Test {
 protected:
  // Missing programs go to s_skip and real failures to s_setupError: the first skips the tests,
  // the second fails them. The early returns leave s_server null, which is harmless because SetUp
  // then keeps the test bodies from running.
  static void SetUpTestSuite() {
    if (!testing::HaveProgram("python3") || !testing::HaveProgram("openssl")) {
      s_skip = "python3 and openssl are needed for the HTTPS stand-ins";
      return;
    }
    auto dir = kelp::testing::MakeTempDir();
    if (!dir) {
      s_setupError = dir.error().Message();
      return;
    }
    s_dir = dir->string();
    auto pki = testing::MakeTestPki(s_dir);
    if (!pki) {
      s_setupError = pki.error().Message();
      return;
    }
    s_pki = *pki;
    s_server = new HttpsServer;
    if (auto started = s_server->Start(s_pki.ServerCert, s_pki.ServerKey, s_dir + "/server.log"); !started) {
      s_setupError = started.error().Message();
    }
  }

  // The server with a certificate nobody trusts, started by the one test
  // that needs it (each test may run in a process of its own).
  static Expected<HttpsServer*> Untrusted() {
    if (s_untrusted == nullptr) {
      s_untrusted = new HttpsServer;
      KELP_TRY(s_untrusted->Start(s_pki.UntrustedCert, s_pki.UntrustedKey, s_dir + "/untrusted.log"));
    }
    return s_untrusted;
  }

  // The servers go before the directory, which holds their logs. The pointers are cleared because
  // the proxy suite inherits these static members and starts from them again; Untrusted() starts a
  // server only when its pointer is null.
  static void TearDownTestSuite() {
    delete s_server;
    delete s_untrusted;
    s_server = s_untrusted = nullptr;
    kelp::testing::RemoveTempDir(s_dir);
  }

  // A skip or a fatal failure in SetUp keeps gtest from running the test body, so the bodies may
  // use s_server without checking it.
  void SetUp() override {
    if (!s_skip.empty()) GTEST_SKIP() << s_skip;
    ASSERT_EQ(s_setupError, "");
  }

  // The two fixed variables are written last and so win over the same names in extra. Port 8443
  // gives the service domain "localhost:8443", from which the endpoint rules make
  // "tarn.r1.localhost:8443". The CA file makes the client accept the suite's server certificate.
  static std::map<std::string, std::string> Environment(int port,
                                                        std::map<std::string, std::string> extra = {}) {
    extra["KELPCTL_SERVICE_DOMAIN"] = "localhost:" + std::to_string(port);
    extra["SSL_CERT_FILE"] = s_pki.CaFile;
    return extra;
  }

  // One client with one request, ready to run. The members are open so that a test can change the
  // config, client or request between construction and Run().
  struct Call {
    std::shared_ptr<Config> config = NewConfig();
    Client client;
    std::shared_ptr<requests::CommonRequest> request = requests::NewCommonRequest();

    explicit Call(std::string action, std::map<std::string, std::string> params = {}) {
      // EXPECT rather than ASSERT: gtest's fatal assertions return from the function, which a
      // constructor does not allow.
      EXPECT_TRUE(client.InitWithOptions("r1", config,
                                         std::make_shared<const auth::AccessKeyCredential>("AKID", kSecret)));
      // A non-empty type switches the endpoint rules on, and "regional" puts the region into the
      // host. Left empty, host selection would go on to the resolver chain and not reach the local
      // server by this route.
      client.EndpointType = "regional";
      request->Base().Method = "POST";
      request->Base().Scheme = "https";
      request->Base().RegionId = "r1";
      request->Product = "tarn";
      request->EndpointType = "regional";
      request->Version = "2018-08-08";
      request->ApiName = std::move(action);
      for (auto& [name, value] : params) request->GetQueryParams()[name] = value;
    }
    Expected<responses::CommonResponse> Run() { return client.ProcessCommonRequest(*request); }
  };

  // Requests the server received since `from`.
  static std::vector<LoggedRequest> Since(const HttpsServer& server, std::size_t from) {
    // Requests() is called once, so both iterators below belong to the same vector. The offset is
    // clamped to its size: with 5 logged requests, from 3 gives the last two, and from 5 or more
    // gives none.
    auto all = server.Requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  // Static because gtest creates a new fixture object for each test, while the servers and set-up
  // results must last for the suite.
  static inline std::string s_skip;
  static inline std::string s_setupError;
  static inline std::string s_dir;
  static inline testing::TestPki s_pki;
  static inline HttpsServer* s_server = nullptr;
  static inline HttpsServer* s_untrusted = nullptr;
};

TEST_F(HttpsPipelineTest, StatusesDecideSuccess) {
  utils::ScopedEnvironment env(Environment(s_server->Port()));
  struct Case {
    int code;
    bool ok;
  };
  // 299 and 300 are the two sides of the upper limit of success.
  for (const Case& c :
       {Case{200, true}, Case{299, true}, Case{300, false}, Case{404, false}, Case{503, false}}) {
    SCOPED_TRACE(c.code);
    Call call("Status", {{"Code", std::to_string(c.code)}});
    auto response = call.Run();
    ASSERT_EQ(response.has_value(), c.ok) << (response ? "" : response.error().Message());
    if (c.ok) {
      EXPECT_EQ(response->GetHttpStatus(), c.code);
      // The body carries an error code although the call succeeded, which shows that the status
      // alone decides and not the content.
      EXPECT_NE(response->GetHttpContentString().find("\"Code\": \"Some.Error\""), std::string::npos);
    } else {
      const auto* server = response.error().As<errors::ServerError>();
      ASSERT_NE(server, nullptr) << response.error().Message();
      EXPECT_EQ(server->HttpStatus(), c.code);
    }
  }
}

TEST_F(HttpsPipelineTest, InterimStatusIsNoSuccess) {
  // 1xx answers are interim in HTTP/1.1: the exchange waits for a final
  // answer that never comes, so the call fails rather than succeeding.
  utils::ScopedEnvironment env(Environment(s_server->Port()));
  Call call("Status", {{"Code", "199"}});
  // Bounds the wait for the final answer, so the test ends after about half a second.
  call.request->SetReadTimeout(std::chrono::milliseconds(500));
  EXPECT_FALSE(call.Run());
}

TEST_F(HttpsPipelineTest, ServerErrorTextHasSixLines) {
  utils::ScopedEnvironment env(Environment(s_server->Port()));
  Call call("Status", {{"Code", "404"}, {"ErrorCode", "VirtualNode.NotFound"}, {"Message", "no such node"}});
  auto response = call.Run();
  ASSERT_FALSE(response);
  const std::string text = response.error().Message();
  // rfind with position 0 can match only at the very start, so a result of 0 means that the text
  // begins with this prefix. The prefix stops at the value of Content-Length, which depends on the
  // body.
  EXPECT_EQ(
      text.rfind(
          "SDK.ServerError\nErrorCode: VirtualNode.NotFound\nRecommend: https://help.example/some-error\n"
          "RequestId: req-error-1\nMessage: no such node\nRespHeaders: map[Content-Length:[",
          0),
      0u)
      << text;
  EXPECT_NE(text.find("] Content-Type:[application/json] Date:["), std::string::npos) << text;
  // The first bracket closes the header's list of values, the second one the map.
  EXPECT_TRUE(text.ends_with(" X-Acs-Request-Id:[req-error-1]]")) << text;
}

TEST_F(HttpsPipelineTest, HeadersAndQueryArriveExactlyAsStored) {
  utils::ScopedEnvironment env(Environment(s_server->Port()));
  // The values cover characters that form encoding treats differently: a space becomes "+", "*"
  // becomes "%2A", "/" becomes "%2F" and "~" stays. In Tags, "=" and "&" must be escaped, or the
  // value would split into further parameters.
  Call call("Echo", {{"Name", "a b*c~d/e"}, {"Tags", "k=v&x"}, {"Empty", ""}});
  // The mixed-case name and the double space inside the value would show any normalising on the
  // way.
  call.request->GetHeaders()["X-Mixed-Case"] = "Value With  Spaces";
  const std::size_t before = s_server->Requests().size();
  auto response = call.Run();
  ASSERT_TRUE(response) << response.error().Message();
  auto received = Since(*s_server, before);
  ASSERT_EQ(received.size(), 1u);
  const std::string url = call.request->BuildUrl();
  EXPECT_EQ(received[0].Method, "POST");
  // Cutting the URL at "/?" drops scheme and host and leaves the path with its query, the form the
  // server logs. This needs BuildUrl() to give the same query again after the run.
  EXPECT_EQ(received[0].Path, url.substr(url.find("/?")));
  EXPECT_NE(received[0].Path.find("&Name=a+b%2Ac~d%2Fe&"), std::string::npos);
  EXPECT_NE(received[0].Path.find("&Tags=k%3Dv%26x&"), std::string::npos);
  EXPECT_EQ(received[0].Body, "");

  // Host and Content-Length are checked on their own, since the request does not store them. What
  // remains must equal the stored headers plus the user agent, in the same order, so a header that
  // libcurl adds by default, such as Accept, would fail the comparison.
  std::vector<std::pair<std::string, std::string>> ours;
  bool contentLengthZero = false;
  for (const auto& [name, value] : received[0].Headers) {
    if (name == "Host") {
      EXPECT_EQ(value, "tarn.r1.localhost:" + std::to_string(s_server->Port()));
    } else if (name == "Content-Length") {
      contentLengthZero = value == "0";
    } else {
      ours.emplace_back(name, value);
    }
  }
  // The flag starts as false, so this also fails when the header did not arrive at all.
  EXPECT_TRUE(contentLengthZero);
  std::vector<std::pair<std::string, std::string>> stored(call.request->GetHeaders().begin(),
                                                          call.request->GetHeaders().end());
  stored.emplace_back("User-Agent", DefaultUserAgent());
  EXPECT_EQ(ours, stored);
}

TEST_F(HttpsPipelineTest, HeaderLineBreaksAreRefused) {
  utils::ScopedEnvironment env(Environment(s_server->Port()));
  Call call("Echo");
  // Sent as it is, the line break would end this header and make "Injected: 1" a header of its
  // own.
  call.request->GetHeaders()["X-Bad"] = "a\r\nInjected: 1";
  const std::size_t before = s_server->Requests().size();
  auto response = call.Run();
  ASSERT_FALSE(response);
  // The whole text is compared, so the error names the header but repeats neither its value nor
  // the query.
  EXPECT_EQ(response.error().Message(), "POST https://tarn.r1.localhost:" + std::to_string(s_server->Port()) +
                                            ": invalid header \"X-Bad\"");
  EXPECT_TRUE(Since(*s_server, before).empty());
}

TEST_F(HttpsPipelineTest, AnOverlongRequestHeadIsRefusedBeforeSending) {
  // libcurl sends no request head of 1 MiB or more and reports it as out of
  // memory; the error must name the URL's size instead. A body under 64 KiB
  // shares the head's buffer and counts; a larger one goes out on its own.
  utils::ScopedEnvironment env(Environment(s_server->Port()));
  struct Case {
    const char* name;
    std::size_t query;
    std::size_t body;
    bool refused;
  };
  // 1 MiB is 1048576 bytes. The first query value reaches that alone; 1000000 + 65535 = 1065535
  // passes it with the body in the same buffer; a body of 65536 bytes no longer shares it, which
  // leaves 48576 bytes for the rest of the head.
  const Case cases[] = {
      {"URL alone", 1 << 20, 0, true},
      {"small body fills the head", 1000000, 65535, true},
      {"large body goes on its own", 1000000, 65536, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Call call("Echo", {{"KubeConfig", std::string(c.query, 'k')}});
    // The form is sent as "Body=<value>", and the name with its "=" takes 5 bytes, so the value is
    // 5 shorter to make the body exactly c.body bytes. The check for zero keeps the unsigned
    // subtraction from wrapping round.
    if (c.body > 0) call.request->GetFormParams()["Body"] = std::string(c.body - 5, 'b');
    const std::size_t before = s_server->Requests().size();
    auto response = call.Run();
    const std::string message = response ? "" : response.error().Message();
    // Only this particular refusal is judged. In the last case the call may still fail for another
    // reason, such as the server rejecting so long a request line, without failing the test.
    const bool refused = message.find(": the request URL of ") != std::string::npos;
    EXPECT_EQ(refused, c.refused) << message;
    if (c.refused) {
      EXPECT_TRUE(message.starts_with("POST https://tarn.r1.localhost:" + std::to_string(s_server->Port()) +
                                      ": the request URL of "))
          << message;
      EXPECT_TRUE(message.ends_with(" bytes is longer than the HTTP library accepts")) << message;
      EXPECT_TRUE(Since(*s_server, before).empty());
    }
  }
}

TEST_F(HttpsPipelineTest, RetriesCountAttempts) {
  utils::ScopedEnvironment env(Environment(s_server->Port()));
  struct Case {
    const char* tag;
    int failures;
    std::int64_t maxRetry;
    std::size_t wantAttempts;
    bool wantOk;
  };
  // One attempt comes first and the retries follow. With 2 failures and up to 3 retries the third
  // attempt succeeds; with 5 failures and 1 retry the second attempt is the last.
  const Case cases[] = {{"recovers", 2, 3, 3, true}, {"gives-up", 5, 1, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    Call call("FailTimes", {{"Tag", c.tag}, {"Times", std::to_string(c.failures)}});
    // The client was initialised with this same config object, so changes made here after
    // construction still take effect in Run().
    call.config->WithAutoRetry(true).WithMaxRetryTime(c.maxRetry);
    const std::size_t before = s_server->Requests().size();
    auto response = call.Run();
    EXPECT_EQ(Since(*s_server, before).size(), c.wantAttempts);
    ASSERT_EQ(response.has_value(), c.wantOk);
    if (!c.wantOk) {
      // When the retries run out on a failing status, the caller gets the last answer as a
      // ServerError, not the time-out error that connection failures end in.
      const auto* server = response.error().As<errors::ServerError>();
      ASSERT_NE(server, nullptr);
      EXPECT_EQ(server->HttpStatus(), 503);
    }
  }
}

TEST_F(HttpsPipelineTest, ConnectFailuresBecomeTimeoutErrors) {
  // A port on which nothing listens, so that connecting is refused at once instead of waiting for
  // a time-out.
  const int deadPort = testing::FreePort();
  utils::ScopedEnvironment env(Environment(deadPort));
  Call plain("Echo");
  auto failed = plain.Run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(),
            "POST https://tarn.r1.localhost:" + std::to_string(deadPort) + ": connection refused");

  Call retried("Echo");
  // Two retries make three attempts, the number that appears twice in the message. With retries
  // on, the plain error from above becomes the cause of an SDK.TimeoutError.
  retried.config->WithAutoRetry(true).WithMaxRetryTime(2);
  auto response = retried.Run();
  ASSERT_FALSE(response);
  EXPECT_EQ(
      response.error().Message(),
      "[SDK.TimeoutError] The request timed out 3 times(3 for retry), perhaps we should have the threshold "
      "raised a little? Connect timeout. Please set a valid ConnectTimeout.\ncaused by:\nPOST "
      "https://tarn.r1.localhost:" +
          std::to_string(deadPort) + ": connection refused");
}

// The time-out leaves room for the connection and the TLS handshake even
// in a sanitizer build on a busy machine; the answer comes far later.
TEST_F(HttpsPipelineTest, ReadTimeouts) {
  utils::ScopedEnvironment env(Environment(s_server->Port()));
  Call plain("Slow", {{"DelayMs", "5000"}});
  plain.request->SetReadTimeout(std::chrono::milliseconds(1000));
  auto failed = plain.Run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "POST https://tarn.r1.localhost:" + std::to_string(s_server->Port()) +
                                          ": no complete answer within the time-out of 1000 ms");

  Call retried("Slow", {{"DelayMs", "5000"}});
  retried.request->SetReadTimeout(std::chrono::milliseconds(1000));
  retried.config->WithAutoRetry(true).WithMaxRetryTime(1);
  // Taken after the plain call, so that only the requests of the retried one are counted.
  const std::size_t before = s_server->Requests().size();
  auto response = retried.Run();
  ASSERT_FALSE(response);
  // Compared up to "caused by:" only; the cause itself was checked in full for the plain call
  // above.
  EXPECT_EQ(response.error().Message().rfind(
                "[SDK.TimeoutError] The request timed out 2 times(2 for retry), perhaps we should have the "
                "threshold "
                "raised a little? Read timeout. Please set a valid ReadTimeout.\ncaused by:\n",
                0),
            0u)
      << response.error().Message();
  // Unlike a refused connection, each of the two attempts reached the server before the client
  // gave up.
  EXPECT_EQ(Since(*s_server, before).size(), 2u);
}

TEST_F(HttpsPipelineTest, UntrustedCertificateIsNeverRetried) {
  auto untrusted = Untrusted();
  ASSERT_TRUE(untrusted) << untrusted.error().Message();
  utils::ScopedEnvironment env(Environment((*untrusted)->Port()));
  Call call("Echo");
  // Retries are allowed here on purpose: the error must still come back as the bare transport
  // error, not wrapped as a time-out after repeated attempts.
  call.config->WithAutoRetry(true).WithMaxRetryTime(3);
  auto response = call.Run();
  ASSERT_FALSE(response);
  const auto* failure = response.error().As<transport::TransportError>();
  ASSERT_NE(failure, nullptr) << response.error().Message();
  EXPECT_EQ(failure->Kind, transport::FailureKind::UntrustedCertificate);
  EXPECT_NE(failure->Message.find("certificate could not be verified"), std::string::npos);
  EXPECT_NE(failure->Message.find("SSL_CERT_FILE"), std::string::npos);
  // Verification fails during the TLS handshake, before any HTTP request is written, so the log
  // stays empty.
  EXPECT_TRUE((*untrusted)->Requests().empty());

  // A certificate from a trusted authority that names another host is a
  // failure like any other: retried, and timed out in the end.
  {
    // The block limits this environment to the call inside it. The insecure call further down
    // counts on the outer one, which points at the untrusted server, being in force again.
    utils::ScopedEnvironment trusted(Environment(s_server->Port()));
    Call otherHost("Echo");
    otherHost.request->Base().RegionId = "r2";  // tarn.r2.localhost: not in the certificate
    otherHost.config->WithAutoRetry(true).WithMaxRetryTime(1);
    auto retried = otherHost.Run();
    ASSERT_FALSE(retried);
    const std::string message = retried.error().Message();
    EXPECT_EQ(message.rfind("[SDK.TimeoutError] The request timed out 2 times(2 for retry)", 0), 0u)
        << message;
    EXPECT_NE(message.find("no alternative certificate subject name matches"), std::string::npos) << message;
  }

  // Skipping verification is the caller's explicit choice.
  Call insecure("Echo");
  // The server is the one refused at the top of this test, so success here can come only from
  // switching verification off.
  insecure.client.SetHTTPSInsecure(true);
  EXPECT_TRUE(insecure.Run());
}

// A minimal typed answer. Its integer member gives the case with wrong JSON types something to
// fail on, because an array cannot be read as a number.
struct TypedAnswer : responses::BaseResponse, responses::JsonRecord {
  std::string RequestId;
  int Total = 0;
  void BindJson(responses::JsonBinder& binder) override {
    binder.Bind("RequestId", RequestId);
    binder.Bind("Total", Total);
  }
};

TEST_F(HttpsPipelineTest, BadAnswersAreClearErrors) {
  utils::ScopedEnvironment env(Environment(s_server->Port()));
  struct Case {
    const char* name;
    std::map<std::string, std::string> params;
    bool typed;
    std::string wantText;
  };
  // Each wanted text is a fragment of the full error. The typed cases need DoAction with a
  // TypedAnswer, because their fault shows only when the body is decoded; the others fail in the
  // transfer itself.
  const Case cases[] = {
      {"closed connection",
       {{"Action", "Close"}},
       false,
       "the server closed the connection without answering"},
      {"truncated body", {{"Action", "Truncated"}}, false, "the answer's body ended early"},
      {"invalid json", {{"Action", "Body"}, {"Text", "{\"RequestId\":"}}, true, "[SDK.JsonUnmarshalError]"},
      {"wrong json types", {{"Action", "Body"}, {"Text", "{\"Total\":[1]}"}}, true, "fuzzyIntegerDecoder"},
      {"huge body",
       {{"Action", "Huge"}, {"Size", "1048576"}},
       false,
       "the answer's body is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Call call(c.params.at("Action"));
    for (const auto& [name, value] : c.params) {
      // "Action" has already gone into the constructor as the API name, so it must not be sent a
      // second time as a parameter.
      if (name != "Action") call.request->GetQueryParams()[name] = value;
    }
    // A limit of 64 * 1024 = 65536 bytes, which the answer of 1048576 bytes exceeds. The client is
    // then initialised again so that it takes up the new transport.
    call.config->WithHttpTransport(std::make_shared<transport::CurlTransport>(64 * 1024));
    ASSERT_TRUE(call.client.InitWithOptions(
        "r1", call.config, std::make_shared<const auth::AccessKeyCredential>("AKID", kSecret)));
    call.client.EndpointType = "regional";
    std::string text;
    if (c.typed) {
      // Run() leaves this step to ProcessCommonRequest; DoAction is called directly here, so the
      // generic request has to be converted first.
      call.request->TransToCvdRequest();
      TypedAnswer answer;
      auto status = call.client.DoAction(*call.request, answer);
      ASSERT_FALSE(status);
      text = status.error().Message();
    } else {
      auto response = call.Run();
      ASSERT_FALSE(response);
      text = response.error().Message();
    }
    EXPECT_NE(text.find(c.wantText), std::string::npos) << text;
    EXPECT_EQ(text.find("Signature="), std::string::npos) << "no query in error texts";
  }
}

// Adds a forward proxy to the HTTPS fixture. The proxy is a plain member, so each test gets one of
// its own, while the API server stays shared by the suite.
class ProxyPipelineTest : public HttpsPipelineTest {
 protected:
  void SetUp() override {
    HttpsPipelineTest::SetUp();
    // A skip or fatal assertion in the base SetUp returns from that function only, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    if (!testing::HaveProgram("tinyproxy") || !testing::HaveProgram("unshare") || geteuid() != 0) {
      GTEST_SKIP() << "tinyproxy, unshare and root are needed for the forward proxy";
    }
    auto dir = kelp::testing::MakeTempDir();
    ASSERT_TRUE(dir) << dir.error().Message();
    m_dir = dir->string();
    auto started = m_proxy.Start(m_dir, "kelp", "pa55word", {"tarn.r1.localhost"});
    ASSERT_TRUE(started) << started.error().Message();
  }
  // gtest calls TearDown after a skipped or failed SetUp as well, so it must cope with a proxy
  // that was not started and an empty m_dir.
  void TearDown() override {
    // tinyproxy writes its log there until it ends.
    m_proxy.Stop();
    kelp::testing::RemoveTempDir(m_dir);
  }

  std::string ProxyUrl(const std::string& password) const {
    return "http://kelp:" + password + "@127.0.0.1:" + std::to_string(m_proxy.Port());
  }

  testing::ForwardProxy m_proxy;
  std::string m_dir;
};

TEST_F(ProxyPipelineTest, BasicAuthenticationReachesOnlyTheProxy) {
  utils::ScopedEnvironment env(Environment(s_server->Port(), {{"HTTPS_PROXY", ProxyUrl("pa55word")}}));
  Call call("Echo");
  const std::size_t before = s_server->Requests().size();
  auto response = call.Run();
  ASSERT_TRUE(response) << response.error().Message();
  auto received = Since(*s_server, before);
  ASSERT_EQ(received.size(), 1u);
  // For an https URL the login belongs to the CONNECT request, which ends at the proxy; the server
  // sees what travels inside the tunnel. The search through the values would also find the
  // password under any other header name.
  for (const auto& [name, value] : received[0].Headers) {
    EXPECT_NE(name, "Proxy-Authorization");
    EXPECT_NE(name, "Authorization");
    EXPECT_EQ(value.find("pa55word"), std::string::npos);
  }
}

TEST_F(ProxyPipelineTest, MissingOrWrongCredentialsAreRefused) {
  struct Case {
    const char* name;
    std::string proxy;
    std::string wantStatus;
  };
  // tinyproxy asks for credentials with 407 and refuses wrong ones with 401.
  const Case cases[] = {
      {"no credentials", "http://127.0.0.1:" + std::to_string(m_proxy.Port()), "407"},
      {"wrong password", ProxyUrl("wrong-Password"), "401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    utils::ScopedEnvironment env(Environment(s_server->Port(), {{"HTTPS_PROXY", c.proxy}}));
    Call call("Echo");
    auto response = call.Run();
    ASSERT_FALSE(response);
    // The text is compared in full, so the proxy's URL with its password cannot appear in it.
    EXPECT_EQ(response.error().Message(),
              "POST https://tarn.r1.localhost:" + std::to_string(s_server->Port()) +
                  ": the proxy refused the tunnel with status " + c.wantStatus +
                  " (proxy authentication failed: check the proxy's user name and "
                  "password)");
  }
}

TEST_F(ProxyPipelineTest, NoProxyEntriesGoDirect) {
  // Nothing listens there, so the outcome tells the route: a call that succeeds went direct, and
  // one that fails tried the proxy.
  const std::string deadProxy = "http://127.0.0.1:" + std::to_string(testing::FreePort());
  struct Case {
    const char* name;
    std::string proxy;
    std::string noProxy;
    bool wantOk;
    std::optional<std::string> lowerNoProxy = std::nullopt;
  };
  // "r1.localhost" matches the host tarn.r1.localhost by its ending. In the untrimmed case the
  // second entry begins with a space and so matches nothing, although libcurl's own rules would
  // accept it.
  const Case cases[] = {
      {"matching entry bypasses a dead proxy", deadProxy, "nomatch,r1.localhost", true},
      {"star entry", deadProxy, "*.localhost", true},
      {"no match uses the dead proxy", deadProxy, "nomatch", false},
      {"no match uses the live proxy", ProxyUrl("pa55word"), "nomatch", true},
      // libcurl has no-proxy rules of its own (trimmed entries, any case,
      // no_proxy first); only the client's decide.
      {"entries are not trimmed", deadProxy, "nomatch, tarn.r1.localhost", false},
      {"entries match case as written", deadProxy, "TARN.R1.LOCALHOST", false},
      {"no_proxy is not read beside NO_PROXY", deadProxy, "nomatch", false, "tarn.r1.localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> variables = {{"HTTPS_PROXY", c.proxy}, {"NO_PROXY", c.noProxy}};
    if (c.lowerNoProxy) variables["no_proxy"] = *c.lowerNoProxy;
    // The client's variables and those of the process get the same no-proxy values, so libcurl
    // would act on them if the client left the decision to it.
    utils::ScopedEnvironment env(Environment(s_server->Port(), variables));
    // libcurl reads the process's environment itself.
    kelp::testing::ScopedProcessEnv upper("NO_PROXY", c.noProxy);
    kelp::testing::ScopedProcessEnv lower("no_proxy", c.lowerNoProxy);
    Call call("Echo");
    auto response = call.Run();
    EXPECT_EQ(response.has_value(), c.wantOk) << (response ? "" : response.error().Message());
  }
}

TEST_F(HttpsPipelineTest, OptionsALibcurlLacks) {
  // An older libcurl, or one built without a feature, refuses options it
  // does not know. Options that only tune or narrow the transfer may be
  // missing; without one the call needs, nothing may be sent.
  if (std::string(KELP_CURL_SHIM_DIR).empty()) GTEST_SKIP() << "no libcurl.so.4 to stand in for";
  struct Case {
    const char* name;
    std::string refused;
    std::string want;
  };
  // With the tuning options refused, the call must still succeed. Without its headers the request
  // would be incomplete, so there the call has to fail before anything is sent.
  const Case cases[] = {
      {"tuning options",
       "CURLOPT_PROTOCOLS_STR,CURLOPT_BUFFERSIZE,CURLOPT_SUPPRESS_CONNECT_HEADERS,CURLOPT_CAPATH",
       "status: 200\n"},
      {"the headers", "CURLOPT_HTTPHEADER",
       "error: POST https://tarn.r1.localhost:" + std::to_string(s_server->Port()) +
           ": could not set up the request: An unknown option was passed in to libcurl\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = s_server->Requests().size();
    auto environment = Environment(
        s_server->Port(),
        {{"KELP_SHIM_REFUSE", c.refused}, {"LD_LIBRARY_PATH", KELP_CURL_SHIM_DIR}, {"SSL_CERT_DIR", s_dir}});
    auto run = testing::RunProgram({KELP_SDK_PROBE, "call", "r1", "Echo", "a2M=", kSecret}, environment);
    // The probe ends with status 0 even when its call fails; the result of the call is in its
    // output.
    ASSERT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(run.Output, c.want + "libcurl loaded: yes\n");
    EXPECT_EQ(Since(*s_server, before).size(), c.want.starts_with("status") ? 1u : 0u);
  }
}

// Collects what a call hands to its body sink, and in how many pieces.
class CollectingSink : public transport::BodySink {
 public:
  // The piece is only a view, so its bytes are copied into Body before returning.
  void Write(std::string_view piece) override {
    Body.append(piece);
    ++Pieces;
  }
  std::string Body;
  std::size_t Pieces = 0;
};

TEST_F(HttpsPipelineTest, ABodySinkTakesTheBodiesOfSuccessfulAnswersOnly) {
  utils::ScopedEnvironment env(Environment(s_server->Port()));
  struct Case {
    const char* name;
    std::string action;
    std::map<std::string, std::string> params;
    bool ok;
    std::size_t size;  // of the body
  };
  // The small text is 19 bytes long. The 3000000 bytes are meant to be too much for a single
  // piece, and the failing status expects nothing in the sink.
  const Case cases[] = {
      {"small answer", "Body", {{"Text", R"({"VirtualNodes":[]})"}}, true, 19},
      {"answer of many pieces", "Huge", {{"Size", "3000000"}}, true, 3000000},
      {"failing status", "Status", {{"Code", "404"}}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Call call(c.action, c.params);
    CollectingSink sink;
    // Passed by address, so the sink has to stay alive until Run() has returned.
    call.request->SetBodySink(&sink);
    auto response = call.Run();
    ASSERT_EQ(response.has_value(), c.ok) << (response ? "" : response.error().Message());
    EXPECT_EQ(sink.Body.size(), c.size);
    if (c.ok) {
      // Streamed: the response keeps no copy.
      EXPECT_EQ(response->GetHttpContentString(), "");
      if (c.size > 1000000) {
        EXPECT_GT(sink.Pieces, 1u);
      }
    } else {
      const auto* server = response.error().As<errors::ServerError>();
      ASSERT_NE(server, nullptr) << response.error().Message();
      // The error body is still read and parsed although the sink gets none of it, so a caller
      // that streams keeps the service's error code.
      EXPECT_EQ(server->ErrorCode(), "Some.Error");
      EXPECT_EQ(sink.Pieces, 0u);
    }
  }
}

TEST_F(HttpsPipelineTest, ABodySinkGetsTheWholeBodyWhenAttemptsMayBeRepeated) {
  // A retried attempt that failed half-way would hand its pieces twice.
  utils::ScopedEnvironment env(Environment(s_server->Port()));
  Call call("Body", {{"Text", R"({"RequestId":"r"})"}});
  // Allowing retries changes how the sink is fed: the body is held back until it is complete and
  // handed over in one piece, and the response keeps its copy, unlike in the streamed case.
  call.config->WithAutoRetry(true);
  CollectingSink sink;
  call.request->SetBodySink(&sink);
  auto response = call.Run();
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  EXPECT_EQ(sink.Body, R"({"RequestId":"r"})");
  EXPECT_EQ(sink.Pieces, 1u);
  EXPECT_EQ(response->GetHttpContentString(), sink.Body);
}

TEST_F(HttpsPipelineTest, ProbeDebugLinesAndLibraryLoading) {
  const std::string kubeconfig = "YXBpVmVyc2lvbjogdjEKa2luZDogQ29uZmlnCg==";
  struct Case {
    const char* name;
    std::string debug;
    bool wantLines;
  };
  // DEBUG is split at commas and an entry must equal "sdk": "http,sdk" switches the lines on,
  // "sdk2" does not.
  const Case cases[] = {
      {"on", "sdk", true}, {"listed", "http,sdk", true}, {"not exact", "sdk2", false}, {"off", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto environment = Environment(s_server->Port(), {{"DEBUG", c.debug}, {"PATH", "/usr/bin:/bin"}});
    auto run = testing::RunProgram({KELP_SDK_PROBE, "call", "r1", "CreateVirtualNode", kubeconfig, kSecret},
                                   environment);
    ASSERT_EQ(run.Status, 0) << run.Output;
    EXPECT_NE(run.Output.find("status: 200\n"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("libcurl loaded: yes\n"), std::string::npos);
    // The request line may open the output or follow other lines, so both positions are tried;
    // searching with the leading line break alone would miss the first.
    EXPECT_EQ(run.Output.find("\n> POST /?") != std::string::npos || run.Output.starts_with("> POST /?"),
              c.wantLines)
        << run.Output;
    if (c.wantLines) {
      EXPECT_NE(run.Output.find("&KubeConfig=******&"), std::string::npos) << run.Output;
      EXPECT_NE(run.Output.find("\n< HTTP/1.1 200 OK\n"), std::string::npos) << run.Output;
    }
    EXPECT_EQ(run.Output.find(kubeconfig), std::string::npos);
    // The same text without its closing "==". In a query those two characters would be escaped as
    // "%3D%3D", so the search for the full text above would not find it there.
    EXPECT_EQ(run.Output.find("YXBpVmVyc2lvbjogdjEKa2luZDogQ29uZmlnCg"), std::string::npos);
    EXPECT_EQ(run.Output.find(kSecret), std::string::npos);
  }
  // The library is loaded on demand: a run of the probe that makes no call must report it as not
  // loaded.
  auto idle = testing::RunProgram({KELP_SDK_PROBE, "noload"});
  EXPECT_EQ(idle.Status, 0) << idle.Output;
  EXPECT_EQ(idle.Output, "libcurl loaded: no\n");
}

}  // namespace
}  // namespace kelp::sdk
