#include "pkg/cmd/testing/command_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelp::cmd::describe {
namespace {

using namespace testing;

using DescribeCmdTest = VirtualNodeCommandTest;

TEST_F(DescribeCmdTest, CallsAndErrors) {
  const std::string details =
      "KelpId: vnd-1\nKelpName: a\nClusterId: \nRegionId : \nResourceGroupId: \nVpcId: \nSecurityGroupId: \n"
      "VSwitchId: \nKelpSecurityGroupId: \nKelpVSwitchId: \nStatus: Ready\nCreationTime:\nIntranetIp: \n"
      "InternetIp: ";
  const CommandCase cases[] = {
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
  for (const CommandCase& c : cases) Check(c);
}

}  // namespace
}  // namespace kelp::cmd::describe
