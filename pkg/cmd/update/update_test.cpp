/*
 * Runs update through the real root command and checks, case by case, the request it sends or the
 * error it stops with.
 */
#include "pkg/cmd/testing/command_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelp::cmd::update {
namespace {

using namespace testing;

using UpdateCmdTest = VirtualNodeCommandTest;

TEST_F(UpdateCmdTest, CallsAndErrors) {
  // The two messages about the id come from different steps: with no argument Complete fails with
  // "kelp id" before the context is read, while an empty argument gets as far as
  // ValidateRegionAndId, which says "kelp-id". The first case queues no reply, so the {} it prints
  // is the fake transport's default answer.
  const CommandCase cases[] = {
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
  for (const CommandCase& c : cases) Check(c);
}

}  // namespace
}  // namespace kelp::cmd::update
