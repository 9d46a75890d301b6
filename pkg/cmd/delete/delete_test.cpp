#include "pkg/cmd/testing/command_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelp::cmd::delete_ {
namespace {

using namespace testing;

using DeleteCmdTest = VirtualNodeCommandTest;

TEST_F(DeleteCmdTest, CallsAndErrors) {
  const std::string prompt = "are you sure to delete kelp vnd-1 ?(y/n)";
  const CommandCase cases[] = {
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
  for (const CommandCase& c : cases) Check(c);
}

}  // namespace
}  // namespace kelp::cmd::delete_
