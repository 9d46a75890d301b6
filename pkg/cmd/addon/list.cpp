/*
 * Implements the list command, which asks the cluster about each add-on in the catalogue and
 * prints one table of the results. Complete must run first to resolve the kubeconfig that the
 * probes use. Rows are gathered in memory and printed at the end.
 */
#include "pkg/cmd/addon/list.hpp"

#include "pkg/util/cmd/check_err.hpp"
#include "pkg/util/homedir/homedir.hpp"
#include "pkg/util/table/table.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

namespace kelp::cmd::addon {

Status ListOptions::Complete() {
  KELP_TRY(util::homedir::RequireKubeconfigOutsideOwnHome(Kubeconfig));
  KELP_TRY_ASSIGN(Kubeconfig, util::homedir::GetKubeconfig(Kubeconfig));
  return {};
}

Status ListOptions::Run() const {
  // There is no Validate step here as there is for enable and disable, so Run makes this check
  // itself.
  if (Kubeconfig.empty()) return MakeError("kubeconfig can't be empty");
  const bool dry = Dry();
  util::table::Table table({"Addon Name", "Status", "Maintainer", "Repository"});
  for (const auto& [name, addon] : Addons()) {
    // A failed probe returns at once and drops the rows gathered so far, so a table is either
    // complete or absent.
    KELP_TRY_ASSIGN(const bool enabled, addon->IsEnabled(Factory(Kubeconfig, dry)));
    // A disabled add-on shows three spaces where the check mark would be.
    const std::string status =
        enabled ? fmt::format("{} {}", "enabled", "\u2705") : fmt::format("{} {}", "disabled", "   ");
    table.Append({name, status, addon->Maintainer(), addon->RepoUrl()});
  }
  // A dry run shows the kubectl command lines, not a table of guesses.
  if (!dry) table.Render(*Streams.Out);
  return {};
}

CLI::App* NewListCmd(CLI::App& parent, const CommandContext& ctx) {
  auto options = std::make_shared<ListOptions>();
  options->ConfigFlags = ctx.ConfigFlags;
  options->Streams = ctx.Streams;

  CLI::App* cmd = AddCommand(parent, "list", "kelp addon");
  cmd->add_option("--kubeconfig", options->Kubeconfig, "Kubeconfig path")->type_name("string");
  AcceptArgs(*cmd, nullptr);
  cmd->callback([options] {
    util::cmd::CheckErr(options->Complete());
    util::cmd::CheckErr(options->Run());
  });
  return cmd;
}

}  // namespace kelp::cmd::addon
