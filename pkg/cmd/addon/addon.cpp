/*
 * Holds what the list, enable and disable commands share: access to the catalogue, a source of
 * kubectl runners, and the handling of the add-on name and kubeconfig. For enable and disable the
 * order is Complete, Validate, Run, since each step relies on fields the one before has settled.
 * Failures travel back as a Status.
 */
#include "pkg/cmd/addon/addon.hpp"

#include "pkg/cmd/addon/disable.hpp"
#include "pkg/cmd/addon/enable.hpp"
#include "pkg/cmd/addon/list.hpp"
#include "pkg/genericclioptions/config_flags.hpp"
#include "pkg/util/homedir/homedir.hpp"
#include "pkg/util/strings.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

namespace kelp::cmd::addon {

bool AddonCommon::Dry() const { return ConfigFlags != nullptr && ConfigFlags->Dry; }

assets::Catalogue& AddonCommon::Addons() const {
  return Catalogue != nullptr ? *Catalogue : assets::Addons();
}

// The lambda copies kubeconfig and dry but holds only a pointer to this object, so the options
// must outlive the factories made from them.
util::kubectl::KubectlFactory AddonCommon::Factory(const std::string& kubeconfig, bool dry) const {
  return [this, kubeconfig, dry]() -> std::unique_ptr<util::kubectl::KubectlCommand> {
    return util::kubectl::MakeRunner(NewRunner, kubeconfig, dry, Streams.Out, Streams.ErrOut);
  };
}

std::map<std::string, std::string> parseMapString(std::string_view text) {
  std::map<std::string, std::string> result;
  if (text.empty()) return result;
  for (const std::string_view piece : util::Split(text, ',')) {
    const auto parts = util::Split(piece, '=');
    // In "a=b=c,d=" the first piece splits into three parts and is dropped, while "d=" gives two
    // and stores an empty value.
    if (parts.size() != 2) continue;
    result[std::string(parts[0])] = std::string(parts[1]);
  }
  return result;
}

Status SingleAddonOptions::Complete() {
  if (Args.empty()) return MakeError("not found addon name");
  if (Args.size() > 1) return MakeError("only support one addon");
  AddonName = Args.front();
  KELP_TRY(util::homedir::RequireKubeconfigOutsideOwnHome(Kubeconfig));
  KELP_TRY_ASSIGN(Kubeconfig, util::homedir::GetKubeconfig(Kubeconfig));
  return {};
}

Status SingleAddonOptions::Validate() const {
  // The Run methods look the name up with at(), which throws on an unknown one, so this check has
  // to come first.
  if (Addons().find(AddonName) == Addons().end()) {
    return MakeError(fmt::format("not found addon {}", AddonName));
  }
  if (Kubeconfig.empty()) return MakeError("kubeconfig can't be empty");
  return {};
}

CLI::App* NewAddonCmd(CLI::App& parent, const CommandContext& ctx) {
  // Built now so that a broken built-in add-on stops the program before any
  // command runs.
  assets::Addons();

  CLI::App* cmd = AddCommand(parent, "addon", "kelp addon");
  NewListCmd(*cmd, ctx);
  NewEnableCmd(*cmd, ctx);
  NewDisableCmd(*cmd, ctx);
  return cmd;
}

}  // namespace kelp::cmd::addon
