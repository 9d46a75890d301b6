/*
 * Implements the disable command, which removes one add-on after making sure it is installed. The
 * callback runs Complete, Validate and Run in turn, each result passing through CheckErr.
 */
#include "pkg/cmd/addon/disable.hpp"

#include "pkg/util/cmd/check_err.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

namespace kelp::cmd::addon {

Status DisableOptions::Run() const {
  const bool dry = Dry();
  assets::Addon& addon = *Addons().at(AddonName);
  // The probe gets a factory with dry set to false, so a dry run still reports an add-on that is
  // not enabled; only the removal follows the flag.
  KELP_TRY_ASSIGN(const bool enabled, addon.IsEnabled(Factory(Kubeconfig, false)));
  if (!enabled) return MakeError(fmt::format("addon {} is not enabled", AddonName));
  return addon.Disable(Factory(Kubeconfig, dry));
}

CLI::App* NewDisableCmd(CLI::App& parent, const CommandContext& ctx) {
  auto options = std::make_shared<DisableOptions>();
  options->ConfigFlags = ctx.ConfigFlags;
  options->Streams = ctx.Streams;

  CLI::App* cmd = AddCommand(parent, "disable", "kelp disable");
  cmd->add_option("--kubeconfig", options->Kubeconfig, "Kubeconfig path")->type_name("string");
  AcceptArgs(*cmd, &options->Args, "NAME [flags]");
  cmd->callback([options] {
    util::cmd::CheckErr(options->Complete());
    util::cmd::CheckErr(options->Validate());
    util::cmd::CheckErr(options->Run());
  });
  return cmd;
}

}  // namespace kelp::cmd::addon
