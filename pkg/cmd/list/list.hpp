#pragma once

#include "base/error.hpp"
#include "pkg/cmd/command.hpp"

#include <string>

namespace kelp::cmd::list {

struct ListOptions {
  genericclioptions::ConfigFlags* ConfigFlags = nullptr;
  genericclioptions::IOStreams Streams;
  std::string outputFormat;
  std::string status;

  Status Validate(genericclioptions::Factory& factory) const;
  // One call, no paging; the status filter is applied by the service.
  Status Run(genericclioptions::Factory& factory) const;
};

CLI::App* NewListCmd(CLI::App& parent, const CommandContext& ctx);

}  // namespace kelp::cmd::list
