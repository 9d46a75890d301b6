/*
 * Implements the enable command, which installs one add-on that is not yet on the cluster. Run
 * first settles which API versions to use, then probes the cluster, then hands over the registry
 * and image, and last applies the add-on. The choices are stored on the catalogue's own add-on
 * object, so they must be set before Enable is called.
 */
#include "pkg/cmd/addon/enable.hpp"

#include "pkg/util/cmd/check_err.hpp"
#include "pkg/util/version/version.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

namespace kelp::cmd::addon {
namespace {

// Clusters below 1.20.0 get the older API versions of the add-ons'
// resources (a gate of its own, apart from the cluster commands' 1.14.0).
Expected<bool> NeedsOldAddonApis(const std::string& kubernetesVersion) {
  // An empty version gives false, so the newer APIs are the default; a malformed one such as
  // "1.19" gives an error.
  return util::version::KubernetesOlderThan(kubernetesVersion, "1.20.0");
}

}  // namespace

Status EnableOptions::Run() const {
  const bool dry = Dry();
  assets::Addon& addon = *Addons().at(AddonName);
  // Done before the probe so that a bad version fails without a call to kubectl.
  KELP_TRY_ASSIGN(const bool oldCluster, NeedsOldAddonApis(KubernetesVersion));
  addon.SetOldKubernetesVersion(oldCluster);

  KELP_TRY_ASSIGN(const bool enabled, addon.IsEnabled(Factory(Kubeconfig, false)));
  if (enabled) return MakeError(fmt::format("addon {} have already enabled", AddonName));

  assets::Opts opts;
  const auto registries = parseMapString(Registries);
  // Only the entry under this add-on's name counts. Without one the field stays as Opts made it,
  // and entries for other add-ons are ignored without an error.
  if (const auto it = registries.find(AddonName); it != registries.end()) opts.Registry = it->second;
  const auto images = parseMapString(Images);
  if (const auto it = images.find(AddonName); it != images.end()) opts.Image = it->second;
  addon.SetOpts(opts);

  return addon.Enable(Factory(Kubeconfig, dry));
}

CLI::App* NewEnableCmd(CLI::App& parent, const CommandContext& ctx) {
  auto options = std::make_shared<EnableOptions>();
  options->ConfigFlags = ctx.ConfigFlags;
  options->Streams = ctx.Streams;

  CLI::App* cmd = AddCommand(parent, "enable", "kelp enable");
  cmd->add_option("--images", options->Images, "Images used by this addon. Separated by commas.")
      ->type_name("string");
  cmd->add_option("--registries", options->Registries, "Registries used by this addon, Separated by commas.")
      ->type_name("string");
  cmd->add_option("--kubeconfig", options->Kubeconfig, "Kubeconfig path")->type_name("string");
  cmd->add_option("--kubernetes-version", options->KubernetesVersion, "kubernetes version")
      ->type_name("string");
  AcceptArgs(*cmd, &options->Args, "NAME [flags]");
  // The options above are bound to fields of this object, and the captured shared pointer keeps it
  // alive until the command line is parsed.
  cmd->callback([options] {
    util::cmd::CheckErr(options->Complete());
    util::cmd::CheckErr(options->Validate());
    util::cmd::CheckErr(options->Run());
  });
  return cmd;
}

}  // namespace kelp::cmd::addon
