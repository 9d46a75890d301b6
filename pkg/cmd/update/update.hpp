#pragma once

#include "base/error.hpp"
#include "pkg/cmd/command.hpp"

#include <string>
#include <vector>

namespace kelp::cmd::update {

struct UpdateOptions {
  genericclioptions::ConfigFlags* ConfigFlags = nullptr;
  genericclioptions::IOStreams Streams;
  std::vector<std::string> Args;
  std::string clusterDomain;
  std::string clusterDNS;
  std::string customResources;
  std::string kelpId;

  // The first argument is the virtual node's id.
  Status Complete();
  // Needs a region, an id and something to change; the vSwitch and security
  // group count only as typed on the command line.
  Status Validate(genericclioptions::Factory& factory) const;
  Status Run(genericclioptions::Factory& factory) const;
};

CLI::App* NewUpdateCmd(CLI::App& parent, const CommandContext& ctx);

}  // namespace kelp::cmd::update
