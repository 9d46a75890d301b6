#pragma once

#include "base/error.hpp"
#include "pkg/cmd/cluster/cluster.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kelp::cmd::cluster {

struct ValidateOptions {
  genericclioptions::ConfigFlags* ConfigFlags = nullptr;
  genericclioptions::IOStreams Streams;
  std::shared_ptr<ClusterOptions> ClusterFlags;
  std::string BootstrapTokenID;

  Status Validate() const;
  // Checks with read-only kubectl calls that the central objects of setup
  // exist (in bootstrap mode also the token Secret and the kelp-approver
  // add-on), then prints "validate successfully".
  Status Run() const;
};

CLI::App* NewValidateCmd(CLI::App& parent, const CommandContext& ctx,
                         std::shared_ptr<ClusterOptions> cluster);

}  // namespace kelp::cmd::cluster
