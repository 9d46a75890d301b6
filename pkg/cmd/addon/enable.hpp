#pragma once

#include "base/error.hpp"
#include "pkg/cmd/addon/addon.hpp"

#include <string>
#include <vector>

namespace kelp::cmd::addon {

struct EnableOptions : AddonCommon {
  std::string AddonName;
  std::string Registries;
  std::string Images;
  std::string Kubeconfig;
  std::string KubernetesVersion;
  std::vector<std::string> Args;

  // Takes the one add-on name and resolves the kubeconfig.
  Status Complete();
  Status Validate() const;
  // Installs the add-on unless it is there already. The probe always runs,
  // even in a dry run.
  Status Run() const;
};

CLI::App* NewEnableCmd(CLI::App& parent, const CommandContext& ctx);

// The add-on name of enable and disable: exactly one positional argument.
Expected<std::string> AddonNameFromArgs(const std::vector<std::string>& args);
// The checks enable and disable share.
Status ValidateAddon(const AddonCommon& common, const std::string& addonName, const std::string& kubeconfig);

}  // namespace kelp::cmd::addon
