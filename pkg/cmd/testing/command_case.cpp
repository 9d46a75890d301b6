/*
 * Checks one table entry of a virtual-node command test from start to finish. Check builds a new
 * TestFactory around FullContext, lets the case change it, queues the replies, runs the command
 * in-process and then compares exit code, output, context reads and the single request the fake
 * transport recorded. SetUp must have written the kubeconfig first, since FullContext puts its
 * path into the context.
 */
#include "pkg/cmd/testing/command_case.hpp"

#include "pkg/cmd/testing/run_command.hpp"

#include <fstream>

namespace kelp::cmd::testing {

using sdk::testing::QueryOf;
using sdk::testing::QueryValue;

void VirtualNodeCommandTest::SetUp() {
  ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
  m_kubeconfig = (m_dir / "kubeconfig").string();
  std::ofstream(m_kubeconfig) << "apiVersion: v1\n";
}

genericclioptions::Context VirtualNodeCommandTest::FullContext() const {
  genericclioptions::Context context;
  context.Name = "test";
  context.KelpName = "node-a";
  context.RegionId = "cn-test";
  context.AccessKeyId = "AKID";
  context.AccessKeySecret = "s3cr3t";
  context.VSwitchId = "vsw-1";
  context.SecurityGroupId = "sg-1";
  context.ResourceGroupId = "rg-1";
  context.KubeConfig = m_kubeconfig;
  context.Taints = {{"k", "v", "NoSchedule"}};
  context.Tags = {{"team", "infra"}};
  return context;
}

void VirtualNodeCommandTest::Check(const CommandCase& c) {
  SCOPED_TRACE(c.name);
  TestFactory factory;
  factory.Context = FullContext();
  // Runs after the full context is in place, so a case can take one field away, as in clearing
  // RegionId to see the command refuse.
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
  if (c.contextReads >= 0) {
    EXPECT_EQ(factory.ContextReads, c.contextReads);
  }

  const auto& requests = factory.Transport->Requests;
  if (c.action.empty()) {
    EXPECT_TRUE(requests.empty()) << requests.size() << " calls";
    return;
  }
  // ASSERT leaves Check here when the count is wrong, because front() on an empty list is
  // undefined; a caller looping over cases still goes on to the next.
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests.front();
  EXPECT_EQ(request.Method, "POST");
  EXPECT_TRUE(request.Url.starts_with("https://")) << request.Url;
  Params want = {{"Action", c.action},
                 {"Version", "2018-08-08"},
                 {"RegionId", factory.Context.RegionId},
                 {"AccessKeyId", "AKID"}};
  want.insert(want.end(), c.params.begin(), c.params.end());
  for (const auto& [name, value] : want) {
    EXPECT_EQ(QueryValue(request.Url, name), value) << name;
  }
  for (const std::string& name : c.absent) {
    for (const auto& [key, value] : QueryOf(request.Url)) {
      EXPECT_NE(key, name) << value;
    }
  }
}

}  // namespace kelp::cmd::testing
