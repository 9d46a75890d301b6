#pragma once

#include "base/error.hpp"
#include "pkg/cmd/command.hpp"

#include <string>

namespace kelp::cmd::create {

struct CreateOptions {
  genericclioptions::ConfigFlags* ConfigFlags = nullptr;
  genericclioptions::IOStreams Streams;
  std::string clusterDomain;
  std::string clusterDNS;
  std::string customResources;
  bool tlsBootstrapEnabled = false;

  // The context must name a region, a security group, a vSwitch and a
  // kubeconfig path.
  Status Validate(genericclioptions::Factory& factory) const;
  // Sends the context's placement, name, taints, tags and the whole
  // kubeconfig file (Base64) and prints the answer.
  Status Run(genericclioptions::Factory& factory) const;
};

CLI::App* NewCreateCmd(CLI::App& parent, const CommandContext& ctx);

}  // namespace kelp::cmd::create
