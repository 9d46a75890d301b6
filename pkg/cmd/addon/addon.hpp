#pragma once

#include "pkg/assets/addon.hpp"
#include "pkg/cmd/command.hpp"
#include "pkg/util/kubectl/kubectl.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::cmd::addon {

// What the addon subcommands share.
struct AddonCommon {
  genericclioptions::ConfigFlags* ConfigFlags = nullptr;
  genericclioptions::IOStreams Streams;
  // The add-on catalogue; the built-in one when null. Tests replace it.
  assets::Catalogue* Catalogue = nullptr;
  // Makes kubectl runners; the real runner when empty. Tests replace it.
  util::kubectl::RunnerFactory NewRunner;

  bool Dry() const;
  assets::Catalogue& Addons() const;
  // A factory of fresh runners for one kubeconfig and dry-run choice.
  util::kubectl::KubectlFactory Factory(const std::string& kubeconfig, bool dry) const;
};

// What enable and disable share: the one add-on they act on and the
// kubeconfig kubectl uses.
struct SingleAddonOptions : AddonCommon {
  std::string AddonName;
  std::string Kubeconfig;
  std::vector<std::string> Args;

  // Takes the one add-on name ("not found addon name" without one, "only
  // support one addon" with more) and resolves the kubeconfig.
  Status Complete();
  // The add-on must be in the catalogue and the kubeconfig set.
  Status Validate() const;
};

// Reads "name=value,name=value" into a map. Pieces without exactly one "="
// are ignored, a later name replaces an earlier one, and nothing is trimmed.
std::map<std::string, std::string> parseMapString(std::string_view text);

// The addon command with its subcommands list, enable and disable.
CLI::App* NewAddonCmd(CLI::App& parent, const CommandContext& ctx);

}  // namespace kelp::cmd::addon
