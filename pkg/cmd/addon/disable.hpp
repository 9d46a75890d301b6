#pragma once

#include "base/error.hpp"
#include "pkg/cmd/addon/addon.hpp"

#include <string>
#include <vector>

namespace kelp::cmd::addon {

struct DisableOptions : AddonCommon {
  std::string AddonName;
  std::string Kubeconfig;
  std::vector<std::string> Args;

  Status Complete();
  Status Validate() const;
  // Removes an installed add-on through the files its last enable wrote.
  Status Run() const;
};

CLI::App* NewDisableCmd(CLI::App& parent, const CommandContext& ctx);

}  // namespace kelp::cmd::addon
