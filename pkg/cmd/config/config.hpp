#pragma once

#include "base/error.hpp"
#include "pkg/cmd/command.hpp"

#include <string>
#include <vector>

namespace kelp::cmd::config {

struct ConfigOptions {
  genericclioptions::ConfigFlags* ConfigFlags = nullptr;
  genericclioptions::IOStreams Streams;
  std::vector<std::string> Args;

  // Accepts no arguments, "default", or "set-context" and a name.
  Status Validate() const;
  // Prints the configuration file (secrets masked), prints the starter
  // configuration, or switches the current context of the default file.
  Status Run() const;
};

// The mask printed in place of an access key secret; it does not reveal the
// secret's length.
inline constexpr const char* kSecretMask = "********";

CLI::App* NewConfigCmd(CLI::App& parent, const CommandContext& ctx);

}  // namespace kelp::cmd::config
