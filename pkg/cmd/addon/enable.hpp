#pragma once

#include "base/error.hpp"
#include "pkg/cmd/addon/addon.hpp"

#include <string>

namespace kelp::cmd::addon {

struct EnableOptions : SingleAddonOptions {
  std::string Registries;
  std::string Images;
  std::string KubernetesVersion;

  // Installs the add-on unless it is there already. The probe always runs,
  // even in a dry run.
  Status Run() const;
};

CLI::App* NewEnableCmd(CLI::App& parent, const CommandContext& ctx);

}  // namespace kelp::cmd::addon
