#pragma once

#include "base/error.hpp"
#include "pkg/cmd/command.hpp"

#include <string>
#include <vector>

namespace kelp::cmd::describe {

struct DescribeOptions {
  genericclioptions::ConfigFlags* ConfigFlags = nullptr;
  genericclioptions::IOStreams Streams;
  std::vector<std::string> Args;
  std::string kelpId;
  std::string outputFormat;

  // The first argument is the virtual node's id.
  Status Complete();
  // Needs a region and an id; the only output format besides the default is
  // "raw".
  Status Validate(genericclioptions::Factory& factory) const;
  Status Run(genericclioptions::Factory& factory) const;
};

CLI::App* NewDescribeCmd(CLI::App& parent, const CommandContext& ctx);

}  // namespace kelp::cmd::describe
