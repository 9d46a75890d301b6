#pragma once

#include "base/error.hpp"
#include "pkg/cmd/cluster/cluster.hpp"

#include <memory>
#include <vector>

namespace kelp::cmd::cluster {

struct CleanOptions {
  genericclioptions::ConfigFlags* ConfigFlags = nullptr;
  genericclioptions::IOStreams Streams;
  std::shared_ptr<ClusterOptions> ClusterFlags;

  // Takes the role label off the built-in node roles and deletes the
  // objects of the manifests the last setup wrote. Objects already gone
  // ("not found") are skipped. Files in the deploy directory stay.
  Status Run() const;
};

CLI::App* NewCleanCmd(CLI::App& parent, const CommandContext& ctx, std::shared_ptr<ClusterOptions> cluster);

}  // namespace kelp::cmd::cluster
