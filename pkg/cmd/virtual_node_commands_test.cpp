// The five virtual-node commands run in-process through a test factory: the
// context is set by each case, and the calls go to a fake transport.

#include "base/testing/temp_dir.hpp"
#include "pkg/cmd/testing/run_command.hpp"
#include "pkg/cmd/testing/test_factory.hpp"
#include "pkg/util/cmd/check_err.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelp::cmd {
namespace {

using genericclioptions::Context;
using sdk::testing::FakeTransport;
using sdk::testing::QueryOf;
using sdk::testing::QueryValue;
using testing::RunCommand;
using testing::TestFactory;

using Reply = Expected<sdk::transport::HttpResponse>;
using Params = std::vector<std::pair<std::string, std::string>>;

constexpr int kFailed = util::cmd::kErrorExitCode;

// Create prints the answer's text as it came, so this is both the queued reply and, with a line
// feed added, the expected output.
const std::string kCreated = R"({"RequestId":"r-1","VirtualNodeId":"vnd-1"})";
// The ids differ in length so that the list table has to pad them. Describe gets the same answer
// to show that it refuses more than one node.
const std::string kTwoNodes =
    R"({"VirtualNodes":[{"VirtualNodeId":"vnd-1","VirtualNodeName":"a","Status":"Ready"},)"
    R"({"VirtualNodeId":"vnd-22","VirtualNodeName":"b","Status":"Pending"}]})";

// The tables fill this with designated initialisers, which C++20 accepts only in declaration
// order, so moving a field breaks the cases that name it. Left at its defaults, a case expects
// exit code 0, no output and no request.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::function<void(TestFactory&)> setUp = nullptr;  // changes to the full context
  // Handed to the transport in this order. With none queued, a call is answered with 200 and "{}",
  // which is why several cases expect "{}\n".
  std::vector<Reply> replies = {};
  // Becomes standard input. When empty, the command meets end of input on its first read, as
  // delete does in its "no answer" case.
  std::string input = "";
  int code = 0;
  std::string out = "";
  std::string err = "";
  bool errIsPrefix = false;  // for the client library's own texts
  // The one call expected, or none when the action is empty: parameters it
  // carries, and parameters it must not carry.
  std::string action = "";
  Params params = {};
  std::vector<std::string> absent = {};
  int contextReads = -1;  // checked unless -1
};

// GoogleTest makes a new fixture for each TEST_F, so the kubeconfig is shared by the cases of one
// test but not between tests.
class VirtualNodeCommandTest : public kelp::testing::TempDirTest {
 protected:
  void SetUp() override {
    // Comes first because the next line needs m_dir; the ASSERT stops SetUp if the base class
    // reports a fatal failure.
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    m_kubeconfig = (m_dir / "kubeconfig").string();
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // a command opens it.
    std::ofstream(m_kubeconfig) << "apiVersion: v1\n";
  }

  // A context with everything create needs.
  Context FullContext() const {
    Context context;
    context.Name = "test";
    context.KelpName = "node-a";
    context.RegionId = "cn-test";
    context.AccessKeyId = "AKID";
    context.AccessKeySecret = "s3cr3t";
    context.VSwitchId = "vsw-1";
    context.SecurityGroupId = "sg-1";
    context.ResourceGroupId = "rg-1";
    // This is the path and not the file's content: create opens it, and a case that points it at a
    // missing file expects the open error.
    context.KubeConfig = m_kubeconfig;
    // One taint and one tag are enough to see the numbering: create sends them as Taint.1.Key and
    // Tag.1.Key, and must not send a Taint.2.Key.
    context.Taints = {{"k", "v", "NoSchedule"}};
    context.Tags = {{"team", "infra"}};
    return context;
  }

  // Runs one case against its own factory, so replies, recorded requests and the read count do not
  // carry over to the next. The plain EXPECT checks let one run report several mismatches, and the
  // trace adds the case's name to each of them.
  void Check(const Case& c) {
    SCOPED_TRACE(c.name);
    TestFactory factory;
    factory.Context = FullContext();
    // Must come between filling the context and running the command: earlier, its changes would be
    // overwritten; later, the command would not see them.
    if (c.setUp) c.setUp(factory);
    for (const Reply& reply : c.replies) factory.Transport->Replies.push_back(reply);

    const auto result = RunCommand(c.args, factory, c.input);
    EXPECT_EQ(result.Code, c.code);
    EXPECT_EQ(result.Out, c.out);
    if (c.errIsPrefix) {
      EXPECT_TRUE(result.Err.starts_with(c.err)) << result.Err;
    } else {
      EXPECT_EQ(result.Err, c.err);
    }
    // Zero is a real expectation, that the command failed before asking for the context, so only
    // negative values skip the check.
    if (c.contextReads >= 0) {
      EXPECT_EQ(factory.ContextReads, c.contextReads);
    }

    const auto& requests = factory.Transport->Requests;
    // Refusals, declined prompts and dry runs leave the action empty, so besides their output they
    // prove that nothing was sent.
    if (c.action.empty()) {
      EXPECT_TRUE(requests.empty()) << requests.size() << " calls";
      return;
    }
    // An ASSERT, since front() on an empty list is undefined. It returns from Check only, and the
    // loop in the test goes on with the next case.
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.Method, "POST");
    EXPECT_TRUE(request.Url.starts_with("https://")) << request.Url;
    // The region is read back from the factory, so a case may change it in setUp and still match.
    // The key id is a literal, so a case that expects a call has to keep the one from FullContext.
    Params want = {{"Action", c.action},
                   {"Version", "2018-08-08"},
                   {"RegionId", factory.Context.RegionId},
                   {"AccessKeyId", "AKID"}};
    want.insert(want.end(), c.params.begin(), c.params.end());
    for (const auto& [name, value] : want) {
      EXPECT_EQ(QueryValue(request.Url, name), value) << name;
    }
    // Names are compared whole and whatever their value: describe sends VirtualNodeIds and can
    // still demand that VirtualNodeId is absent.
    for (const std::string& name : c.absent) {
      for (const auto& [key, value] : QueryOf(request.Url)) {
        EXPECT_NE(key, name) << value;
      }
    }
  }

  std::string m_kubeconfig;
};

TEST_F(VirtualNodeCommandTest, Create) {
  // The first case pairs values from the context with typed flags, and ClusterDomain, set by
  // neither, must not appear. The refusals carry no action, since they stop before a call. The
  // service's error does carry one, because the request went out before the 400 came back; its
  // text is compared only up to the ErrorCode line.
  const Case cases[] = {
      {.name = "sends the context and the kubeconfig",
       .args = {"create", "--cluster-dns", "10.0.0.10", "--custom-resources", "gpu=1"},
       .replies = {FakeTransport::Answer(200, kCreated)},
       .out = kCreated + "\n",
       .action = "CreateVirtualNode",
       .params = {{"Name", "node-a"}, {"VSwitchId", "vsw-1"}, {"SecurityGroupId", "sg-1"},
                  {"ResourceGroupId", "rg-1"}, {"ClusterDNS", "10.0.0.10"}, {"CustomResources", "gpu=1"},
                  {"KubeConfig", "YXBpVmVyc2lvbjogdjEK"}, {"TlsBootstrapEnabled", "false"},
                  {"Taint.1.Key", "k"}, {"Taint.1.Value", "v"}, {"Taint.1.Effect", "NoSchedule"},
                  {"Tag.1.Key", "team"}, {"Tag.1.Value", "infra"}},
       .absent = {"ClusterDomain", "Taint.2.Key"}},
      {.name = "bootstrap",
       .args = {"create", "--bootstrap"},
       .out = "{}\n",
       .action = "CreateVirtualNode",
       .params = {{"TlsBootstrapEnabled", "true"}}},
      {.name = "a missing vSwitch is refused before any call",
       .args = {"create"},
       .setUp = [](TestFactory& f) { f.Context.VSwitchId.clear(); },
       .code = kFailed,
       .err = "vswitch-id can't be empty\n"},
      {.name = "a missing kubeconfig setting",
       .args = {"create"},
       .setUp = [](TestFactory& f) { f.Context.KubeConfig.clear(); },
       .code = kFailed,
       .err = "kubeconfig can't be empty\n"},
      {.name = "a kubeconfig file that is not there is not sent for",
       .args = {"create"},
       .setUp = [this](TestFactory& f) { f.Context.KubeConfig = (m_dir / "missing").string(); },
       .code = kFailed,
       .err = "open " + (m_dir / "missing").string() + ": no such file or directory\n"},
      {.name = "the context's error",
       .args = {"create"},
       .setUp = [](TestFactory& f) { f.ContextError = MakeError("context \"x\" not found").error(); },
       .code = kFailed,
       .err = "context \"x\" not found\n"},
      {.name = "the service's error",
       .args = {"create"},
       .replies = {FakeTransport::Answer(400, R"({"Code":"InvalidVSwitchId","Message":"bad","RequestId":"r-2"})")},
       .code = kFailed,
       .err = "SDK.ServerError\nErrorCode: InvalidVSwitchId\n",
       .errIsPrefix = true,
       .action = "CreateVirtualNode"},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(VirtualNodeCommandTest, Update) {
  // In "nothing to change" the context still holds a vSwitch and a security group, so the error
  // shows that configured values do not count as a change. "no region" types a flag and an id,
  // leaving the region as the one thing amiss.
  const Case cases[] = {
      // Only what was typed changes: the context's vSwitch and security
      // group are not sent.
      {.name = "sends the id and what was typed",
       .args = {"update", "vnd-1", "--cluster-domain", "cluster.local", "--vswitch-id", "vsw-2"},
       .out = "{}\n",
       .action = "UpdateVirtualNode",
       .params = {{"VirtualNodeId", "vnd-1"}, {"ClusterDomain", "cluster.local"}, {"VSwitchId", "vsw-2"},
                  {"ResourceGroupId", "rg-1"}, {"Name", "node-a"}},
       .absent = {"SecurityGroupId", "KubeConfig", "TlsBootstrapEnabled"}},
      {.name = "no id, before the context is read",
       .args = {"update", "--cluster-dns", "x"},
       .code = kFailed,
       .err = "kelp id can't be empty\n",
       .contextReads = 0},
      {.name = "an empty id", .args = {"update", "", "--cluster-dns", "x"}, .code = kFailed,
       .err = "kelp-id can't be empty\n"},
      {.name = "nothing to change", .args = {"update", "vnd-1"}, .code = kFailed, .err = "no need to update\n"},
      {.name = "no region",
       .args = {"update", "vnd-1", "--cluster-dns", "x"},
       .setUp = [](TestFactory& f) { f.Context.RegionId.clear(); },
       .code = kFailed,
       .err = "region-id can't be empty\n"},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(VirtualNodeCommandTest, Delete) {
  // No line feed follows the prompt, so after "yes" the answer continues on the same line: the
  // prompt, then {} and a line feed.
  const std::string prompt = "are you sure to delete kelp vnd-1 ?(y/n)";
  // Declining, or giving no answer at all, is not an error: the exit code stays 0 and only the
  // prompt is printed. The dry run prints its description of the call and sends nothing. The
  // failed connection still names an action, because the transport records the request even when
  // its reply is a failure.
  const Case cases[] = {
      {.name = "forced",
       .args = {"delete", "vnd-1", "-f"},
       .replies = {FakeTransport::Answer(200, R"({"RequestId":"r-3"})")},
       .out = R"({"RequestId":"r-3"})"
              "\n",
       .action = "DeleteVirtualNode",
       .params = {{"VirtualNodeId", "vnd-1"}},
       .absent = {"VirtualNodeIds"}},
      {.name = "confirmed", .args = {"delete", "vnd-1"}, .input = "yes\n", .out = prompt + "{}\n",
       .action = "DeleteVirtualNode", .params = {{"VirtualNodeId", "vnd-1"}}},
      {.name = "declined", .args = {"delete", "vnd-1"}, .input = "n\n", .out = prompt},
      {.name = "no answer", .args = {"delete", "vnd-1"}, .out = prompt},
      {.name = "no id", .args = {"delete", "-f"}, .code = kFailed, .err = "kelp id can't be empty\n",
       .contextReads = 0},
      {.name = "no region",
       .args = {"delete", "vnd-1", "-f"},
       .setUp = [](TestFactory& f) { f.Context.RegionId.clear(); },
       .code = kFailed,
       .err = "region-id can't be empty\n"},
      {.name = "a dry run sends nothing",
       .args = {"delete", "vnd-1", "-f", "--dry"},
       .out = "api: DeleteVirtualNode\ndomain: \nversion: 2018-08-08\nparams: \n     [VirtualNodeId : vnd-1]\n\n"},
      {.name = "a failed connection",
       .args = {"delete", "vnd-1", "-f"},
       .replies = {FakeTransport::Failure(sdk::transport::FailureKind::Other, "connection refused")},
       .code = kFailed,
       .err = "connection refused",
       .errIsPrefix = true,
       .action = "DeleteVirtualNode"},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(VirtualNodeCommandTest, List) {
  // Columns are as wide as their longest cell plus four spaces: "KELP ID" has 7 characters, so
  // names start at column 11, after 6 spaces behind vnd-1 and 5 behind vnd-22. CREATED stays blank
  // because the answer gives no time. With json the output is the bare list, [], without the
  // object around it. List decodes the answer even for raw, so "<html>" fails here, whereas
  // describe prints it.
  const Case cases[] = {
      {.name = "the table",
       .args = {"list"},
       .replies = {FakeTransport::Answer(200, kTwoNodes)},
       .out = "KELP ID    KELP NAME    CREATED    STATUS\n"
              "vnd-1      a                       Ready\n"
              "vnd-22     b                       Pending\n",
       .action = "DescribeVirtualNodes",
       .absent = {"Status", "VirtualNodeIds", "NextToken"}},
      {.name = "the status filter goes to the service",
       .args = {"list", "--status", "Running", "-o", "json"},
       .replies = {FakeTransport::Answer(200, R"({"VirtualNodes":[]})")},
       .out = "[]\n",
       .action = "DescribeVirtualNodes",
       .params = {{"Status", "Running"}}},
      {.name = "an answer that is not JSON, even for raw",
       .args = {"list", "-o", "raw"},
       .replies = {FakeTransport::Answer(200, "<html>")},
       .code = kFailed,
       .err = "json: invalid document: ",
       .errIsPrefix = true,
       .action = "DescribeVirtualNodes"},
      {.name = "no region",
       .args = {"list"},
       .setUp = [](TestFactory& f) { f.Context.RegionId.clear(); },
       .code = kFailed,
       .err = "region-id can't be empty\n"},
      {.name = "a dry run names the status",
       .args = {"list", "--status", "Running", "--dry"},
       .out = "api: DescribeVirtualNodes\ndomain: \nversion: 2018-08-08\nparams: \n     [Status : Running]\n\n"},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(VirtualNodeCommandTest, Describe) {
  // Fields missing from the answer keep their label with nothing after it. The text is compared
  // exactly, including the space before the colon in "RegionId :", none after "CreationTime:", and
  // no line feed at the end.
  const std::string details =
      "KelpId: vnd-1\nKelpName: a\nClusterId: \nRegionId : \nResourceGroupId: \nVpcId: \nSecurityGroupId: \n"
      "VSwitchId: \nKelpSecurityGroupId: \nKelpVSwitchId: \nStatus: Ready\nCreationTime:\nIntranetIp: \n"
      "InternetIp: ";
  // Describe uses the same action as list and narrows it with the id written as a JSON array,
  // ["vnd-1"]. The service answers with a list, so the command itself has to tell the counts
  // apart: none is "not found", one is printed, and two is an error that quotes the whole answer.
  // The unsupported wide format is refused before a call is made.
  const Case cases[] = {
      {.name = "one node",
       .args = {"describe", "vnd-1"},
       .replies = {FakeTransport::Answer(
           200, R"({"VirtualNodes":[{"VirtualNodeId":"vnd-1","VirtualNodeName":"a","Status":"Ready"}]})")},
       .out = details,
       .action = "DescribeVirtualNodes",
       .params = {{"VirtualNodeIds", R"(["vnd-1"])"}},
       .absent = {"VirtualNodeId", "Status"}},
      {.name = "raw prints the answer undecoded",
       .args = {"describe", "vnd-1", "-o", "raw"},
       .replies = {FakeTransport::Answer(200, "<html>")},
       .out = "<html>\n",
       .action = "DescribeVirtualNodes"},
      {.name = "not found",
       .args = {"describe", "vnd-9"},
       .replies = {FakeTransport::Answer(200, R"({"VirtualNodes":[]})")},
       .code = kFailed,
       .err = "not found kelp vnd-9\n",
       .action = "DescribeVirtualNodes",
       .params = {{"VirtualNodeIds", R"(["vnd-9"])"}}},
      {.name = "two nodes",
       .args = {"describe", "vnd-1"},
       .replies = {FakeTransport::Answer(200, kTwoNodes)},
       .code = kFailed,
       .err = "found two kelps " + kTwoNodes + "\n",
       .action = "DescribeVirtualNodes"},
      {.name = "wide is refused before any call",
       .args = {"describe", "vnd-1", "-o", "wide"},
       .code = kFailed,
       .err = "not support output format wide\n"},
      {.name = "no id, before the context is read",
       .args = {"describe"},
       .code = kFailed,
       .err = "kelp id can't be empty\n",
       .contextReads = 0},
  };
  for (const Case& c : cases) Check(c);
}

}  // namespace
}  // namespace kelp::cmd
