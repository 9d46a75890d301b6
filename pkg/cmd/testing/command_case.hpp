#pragma once

#include "base/testing/temp_dir.hpp"
#include "pkg/cmd/testing/test_factory.hpp"
#include "pkg/util/cmd/check_err.hpp"
#include "sdk/testing/fake_transport.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelp::cmd::testing {

using sdk::testing::FakeTransport;
using Reply = Expected<sdk::transport::HttpResponse>;
using Params = std::vector<std::pair<std::string, std::string>>;

inline constexpr int kFailed = util::cmd::kErrorExitCode;

// An answer listing two nodes.
inline const std::string kTwoNodes =
    R"({"VirtualNodes":[{"VirtualNodeId":"vnd-1","VirtualNodeName":"a","Status":"Ready"},)"
    R"({"VirtualNodeId":"vnd-22","VirtualNodeName":"b","Status":"Pending"}]})";

// One run of a virtual-node command through a TestFactory, and what it must
// give.
struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(TestFactory&)> setUp = nullptr;  // changes to the full context
  std::vector<Reply> replies = {};
  std::string input = "";
  int code = 0;
  std::string out = "";
  std::string err = "";
  bool errIsPrefix = false;  // for the client library's own texts
  // The one call expected, or none when the action is empty: parameters it
  // carries besides the common ones (action, version, region, key id), and
  // parameters it must not carry.
  std::string action = "";
  Params params = {};
  std::vector<std::string> absent = {};
  int contextReads = -1;  // checked unless -1
};

// Runs virtual-node commands in-process against a context that has all that
// create needs (its kubeconfig a file in the test's directory), with the
// calls going to a fake transport.
class VirtualNodeCommandTest : public kelp::testing::TempDirTest {
 protected:
  void SetUp() override;

  genericclioptions::Context FullContext() const;

  // Runs the case and checks its output, exit code and call.
  void Check(const CommandCase& c);

  std::string m_kubeconfig;
};

}  // namespace kelp::cmd::testing
