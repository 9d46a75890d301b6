#pragma once

#include "base/error.hpp"
#include "pkg/cmd/cluster/cluster.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kelp::cmd::cluster {

struct SetupOptions {
  genericclioptions::ConfigFlags* ConfigFlags = nullptr;
  std::shared_ptr<ClusterOptions> ClusterFlags;
  genericclioptions::IOStreams Streams;
  std::string BootstrapTokenID;
  std::string BootstrapTokenSecret;
  std::string ClusterCaPath;
  std::string Apiserver;

  // Checks the options before anything is run or written.
  Status Validate() const;
  // Labels the built-in node roles, writes and applies the RBAC and
  // credential manifests, and writes the node's kubeconfig into the deploy
  // directory.
  Status Run() const;
};

CLI::App* NewSetupCmd(CLI::App& parent, const CommandContext& ctx, std::shared_ptr<ClusterOptions> cluster);

}  // namespace kelp::cmd::cluster
