#pragma once

#include "base/error.hpp"
#include "pkg/cmd/addon/addon.hpp"

#include <string>
#include <vector>

namespace kelp::cmd::addon {

struct ListOptions : AddonCommon {
  std::string Kubeconfig;

  // Resolves the kubeconfig.
  Status Complete();
  // Probes every add-on and prints the bordered table; in a dry run only
  // the kubectl command lines are printed.
  Status Run() const;
};

CLI::App* NewListCmd(CLI::App& parent, const CommandContext& ctx);

}  // namespace kelp::cmd::addon
