#include "pkg/cmd/testing/command_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelp::cmd::list {
namespace {

using namespace testing;

using ListCmdTest = VirtualNodeCommandTest;

TEST_F(ListCmdTest, CallsAndErrors) {
  const CommandCase cases[] = {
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
  for (const CommandCase& c : cases) Check(c);
}

}  // namespace
}  // namespace kelp::cmd::list
