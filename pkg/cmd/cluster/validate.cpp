#include "pkg/cmd/cluster/validate.hpp"

#include "pkg/util/cmd/check_err.hpp"
#include "pkg/util/homedir/homedir.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <ostream>

namespace kelp::cmd::cluster {

Status ValidateOptions::Validate() const {
  if (ClusterFlags->Bootstrap) {
    // Tested before the length, so that a missing id gets its own message; outside bootstrap mode
    // the id is not looked at.
    if (BootstrapTokenID.empty()) return MakeError("bootstrap token id can't be empty when bootstrap mode");
    if (BootstrapTokenID.size() != 6) return MakeError("the bootstrap-token-id's length must be 6");
  }
  if (ClusterFlags->Kubeconfig.empty()) return MakeError("kubeconfig can't be empty");
  return {};
}

Status ValidateOptions::Run() const {
  const ClusterOptions& cluster = *ClusterFlags;
  // Unlike setup and clean, validate hands kubectl the expanded path.
  KELP_TRY_ASSIGN(const std::string kubeconfig, util::homedir::Expand(cluster.Kubeconfig));
  const auto kubectl = cluster.Runner(kubeconfig);

  if (cluster.Bootstrap) {
    // The id abcdef, for example, asks for the Secret bootstrap-token-abcdef.
    KELP_TRY(kubectl->Run(
        {"get", "-n", "kube-system", "secret", fmt::format("bootstrap-token-{}", BootstrapTokenID)}));
    // Bootstrapped nodes need the kelp-approver add-on to get their
    // certificates approved.
    KELP_TRY(kubectl->Run({"get", "-n", "kube-system", "deploy", "kelp-approver"}));
  }
  // ClusterRoles belong to no namespace, hence no -n here.
  KELP_TRY(kubectl->Run({"get", "clusterrole", "system:kelp"}));
  KELP_TRY(kubectl->Run({"get", "clusterrole", "system:kelp-aggregation"}));

  // No line end: the message has always ended without one.
  *Streams.Out << "validate successfully";
  Streams.Out->flush();
  return {};
}

CLI::App* NewValidateCmd(CLI::App& parent, const CommandContext& ctx,
                         std::shared_ptr<ClusterOptions> cluster) {
  auto options = std::make_shared<ValidateOptions>();
  options->ConfigFlags = ctx.ConfigFlags;
  options->Streams = ctx.Streams;
  options->ClusterFlags = std::move(cluster);

  CLI::App* cmd = AddCommand(parent, "validate", "validate cluster for kelp");
  cmd->add_option("--bootstrap-token-id", options->BootstrapTokenID,
                  "specify token-id for check kelp when tls bootstrap")
      ->type_name("string");
  AcceptArgs(*cmd, nullptr);
  cmd->callback([options] {
    util::cmd::CheckErr(options->Validate());
    util::cmd::CheckErr(options->Run());
  });
  return cmd;
}

}  // namespace kelp::cmd::cluster
