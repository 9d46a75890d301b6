#pragma once

#include "base/error.hpp"
#include "pkg/cmd/cluster/cluster.hpp"
#include "pkg/util/homedir/homedir.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelp::cmd::cluster {

// The variable that gives the bootstrap token secret when
// --bootstrap-token-secret is not given, so that it need not stand in the
// process's argument list, which every local user can read.
inline constexpr const char* kBootstrapTokenSecretEnv = "KELPCTL_BOOTSTRAP_TOKEN_SECRET";

// How much of kubectl's standard error a failed token read quotes, in bytes.
inline constexpr std::size_t kTokenErrorQuote = 4096;

// How setup waits for the cluster's token controller to fill in the token
// of the service account's Secret: the token is read every Interval until
// it is there or Limit has passed; once Notice has passed, a line on the
// error stream says that setup waits. Now and Sleep are the steady clock
// and a real sleep unless a test replaces them.
struct TokenPoll {
  std::chrono::milliseconds Interval{500};
  std::chrono::milliseconds Limit{30000};
  std::chrono::milliseconds Notice{1000};
  std::function<std::chrono::steady_clock::time_point()> Now = std::chrono::steady_clock::now;
  std::function<void(std::chrono::milliseconds)> Sleep = [](std::chrono::milliseconds span) {
    std::this_thread::sleep_for(span);
  };
};

struct SetupOptions {
  genericclioptions::ConfigFlags* ConfigFlags = nullptr;
  std::shared_ptr<ClusterOptions> ClusterFlags;
  genericclioptions::IOStreams Streams;
  std::string BootstrapTokenID;
  std::string BootstrapTokenSecret;
  std::string ClusterCaPath;
  std::string Apiserver;
  TokenPoll Poll;

  // Takes the bootstrap token secret from KELPCTL_BOOTSTRAP_TOKEN_SECRET
  // when --bootstrap-token-secret was not given (`secretGiven` false).
  void Complete(bool secretGiven);
  // Checks the options before anything is run or written.
  Status Validate() const;
  // Labels the built-in node roles, writes and applies the RBAC and
  // credential manifests, and writes the node's kubeconfig into the deploy
  // directory.
  Status Run() const;
};

CLI::App* NewSetupCmd(CLI::App& parent, const CommandContext& ctx, std::shared_ptr<ClusterOptions> cluster);

}  // namespace kelp::cmd::cluster
