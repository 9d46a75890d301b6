#include "pkg/genericclioptions/builder.hpp"

#include "pkg/util/cmd/process_streams.hpp"
#include "sdk/transport/http_transport.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace kelp::genericclioptions {
namespace {

// Captures what the builder writes to the process's standard output.
class StdoutCapture {
 public:
  // The current streams are saved in the initialiser list, before the body redirects Out; the
  // other way round, the destructor would restore a pointer to the dead buffer.
  StdoutCapture() : m_saved(util::cmd::Process()) { util::cmd::Process().Out = &m_out; }
  ~StdoutCapture() { util::cmd::Process() = m_saved; }
  std::string Text() const { return m_out.str(); }

 private:
  util::cmd::ProcessStreams m_saved;
  std::ostringstream m_out;
};

Builder ListBuilder(ClientFunc clientFunc) {
  Builder builder(std::move(clientFunc));
  builder.WithRequestAPIName("DescribeVirtualNodes")
      .WithRequestCommon("r1")
      .WithRequestMethod("POST")
      .WithRequestScheme("https")
      .WithRequestVersion("2018-08-08");
  return builder;
}

// Calling the returned function fails the test at once, which proves that a dry run stops before
// it asks for a client.
ClientFunc NoClient() {
  return []() -> Expected<std::unique_ptr<sdk::Client>> {
    ADD_FAILURE() << "a dry run must not make a client";
    return MakeError("no client");
  };
}

TEST(BuilderTest, DryRunPrintsTheCallAndSendsNothing) {
  struct Case {
    const char* name;
    std::function<void(Builder&)> fill;
    std::string want;
  };
  const Case cases[] = {
      {"list with status", [](Builder& b) { b.WithStatus("Running"); },
       "api: DescribeVirtualNodes\ndomain: \nversion: 2018-08-08\nparams: \n     [Status : Running]\n\n"},
      {"empty fields add nothing", [](Builder&) {}, "api: DescribeVirtualNodes\ndomain: \nversion: 2018-08-08\nparams: \n\n"},
      {"two taints, one with an empty value, no tags",
       [](Builder& b) { b.WithTaints({{"k1", "", "NoSchedule"}, {"k2", "v2", "NoExecute"}}); },
       "api: DescribeVirtualNodes\ndomain: \nversion: 2018-08-08\nparams: \n"
       "     [Taint.1.Effect : NoSchedule]\n     [Taint.1.Key : k1]\n     [Taint.1.Value : ]\n"
       "     [Taint.2.Effect : NoExecute]\n     [Taint.2.Key : k2]\n     [Taint.2.Value : v2]\n\n"},
      {"tags and names as typed",
       [](Builder& b) { b.WithTags({{"team", "a b&c"}}).WithName(" n ").WithVirtualNodeIds("[\"x\"]"); },
       "api: DescribeVirtualNodes\ndomain: \nversion: 2018-08-08\nparams: \n     [Name :  n ]\n"
       "     [Tag.1.Key : team]\n     [Tag.1.Value : a b&c]\n     [VirtualNodeIds : [\"x\"]]\n\n"},
      {"the kubeconfig is never printed",
       [](Builder& b) { b.WithKubeConfig("c2VjcmV0LXRva2Vu").WithTlsBootstrapEnabled("false"); },
       "api: DescribeVirtualNodes\ndomain: \nversion: 2018-08-08\nparams: \n     [KubeConfig : ******]\n"
       "     [TlsBootstrapEnabled : false]\n\n"},
      {"control characters are shown escaped",
       [](Builder& b) { b.WithName("node\x1b[31m\xc2\x9b").WithTags({{"k\r", "v\nw"}}); },
       "api: DescribeVirtualNodes\ndomain: \nversion: 2018-08-08\nparams: \n     [Name : node\\x1b[31m\\u009b]\n"
       "     [Tag.1.Key : k\\r]\n     [Tag.1.Value : v\\nw]\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StdoutCapture capture;
    Builder builder = ListBuilder(NoClient());
    builder.WithDry(true);
    c.fill(builder);
    EXPECT_FALSE(builder.Do("vpc").has_value());
    EXPECT_EQ(capture.Text(), c.want);
  }
}

TEST(BuilderTest, ClientErrorsComeBackInTheResult) {
  Builder builder = ListBuilder([]() -> Expected<std::unique_ptr<sdk::Client>> {
    return MakeError("context \"x\" does not exist");
  });
  const auto result = builder.Do("");
  // ASSERT rather than EXPECT, because the lines below dereference the optional and must not run
  // when it is empty.
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->Err().has_value());
  EXPECT_EQ(result->Err()->Message(), "context \"x\" does not exist");
  EXPECT_FALSE(result->Response().has_value());
}

// Records the request and answers 200 with a fixed body.
class RecordingTransport : public sdk::transport::HttpTransport {
 public:
  Expected<sdk::transport::HttpResponse> Send(const sdk::transport::HttpRequest& request) override {
    // Keeps a copy, so the test can inspect the request after Do has returned and its client is
    // gone.
    Requests.push_back(request);
    // std::in_place builds the success state with a default response, which the following lines
    // fill in.
    Expected<sdk::transport::HttpResponse> answer(std::in_place);
    answer->Protocol = "HTTP/1.1";
    answer->StatusCode = 200;
    answer->Reason = "OK";
    answer->Body = R"({"RequestId":"r-1"})";
    return answer;
  }
  std::vector<sdk::transport::HttpRequest> Requests;
};

TEST(BuilderTest, SendsWithTheContextNetworkAndRegionalEndpoint) {
  auto transport = std::make_shared<RecordingTransport>();
  // The test and the client share the transport; Do destroys the client on return, and the
  // recorded requests must survive that.
  Builder builder = ListBuilder([transport]() -> Expected<std::unique_ptr<sdk::Client>> {
    auto client = std::make_unique<sdk::Client>();
    KELP_TRY(client->InitWithAccessKey("r1", "id", "secret"));
    client->SetTransport(transport);
    return client;
  });
  builder.WithStatus("Running");
  const auto result = builder.Do("vpc");
  ASSERT_TRUE(result.has_value());
  // The message is evaluated only when the assertion fails, which is exactly when Err holds a
  // value to dereference.
  ASSERT_FALSE(result->Err().has_value()) << result->Err()->Message();
  EXPECT_EQ(result->Response()->GetHttpContentString(), R"({"RequestId":"r-1"})");
  ASSERT_EQ(transport->Requests.size(), 1u);
  const auto& sent = transport->Requests.front();
  EXPECT_EQ(sent.Method, "POST");
  // rfind with position 0 can match only at the start, so this is a prefix test. The host shows
  // all three inputs: product "tarn", network "vpc" and region "r1".
  EXPECT_EQ(sent.Url.rfind("https://tarn-vpc.r1.", 0), 0u) << sent.Url;
  // The ampersands on both sides pin the whole pair, so a longer name or value, such as
  // Status=Running2, would not match.
  EXPECT_NE(sent.Url.find("&Status=Running&"), std::string::npos) << sent.Url;
  EXPECT_NE(sent.Url.find("&RegionId=r1&"), std::string::npos) << sent.Url;
  EXPECT_NE(sent.Url.find("Action=DescribeVirtualNodes&"), std::string::npos) << sent.Url;
}

}  // namespace
}  // namespace kelp::genericclioptions
