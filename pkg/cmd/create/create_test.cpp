#include "pkg/cmd/testing/command_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelp::cmd::create {
namespace {

using namespace testing;

const std::string kCreated = R"({"RequestId":"r-1","VirtualNodeId":"vnd-1"})";

using CreateCmdTest = VirtualNodeCommandTest;

TEST_F(CreateCmdTest, CallsAndErrors) {
  const CommandCase cases[] = {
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
  for (const CommandCase& c : cases) Check(c);
}

}  // namespace
}  // namespace kelp::cmd::create
