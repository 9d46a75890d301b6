#include "pkg/cmd/cluster/clean.hpp"

#include "pkg/assets/provider.hpp"
#include "pkg/util/cmd/check_err.hpp"
#include "pkg/util/homedir/homedir.hpp"

#include <CLI/CLI.hpp>

namespace kelp::cmd::cluster {

Status CleanOptions::Run() const {
  const ClusterOptions& cluster = *ClusterFlags;
  KELP_TRY_ASSIGN(const bool oldCluster, NeedsOldClusterRole(cluster.KubernetesVersion));
  KELP_TRY(util::homedir::RequireKubeconfigOutsideOwnHome(cluster.Kubeconfig));
  // Only the paths are used: clean deletes through the files setup wrote,
  // so its --bootstrap and --kubernetes-version must match setup's.
  const std::vector<assets::Asset> manifests =
      ClusterAssets(oldCluster, cluster.Bootstrap, cluster.DeployDirectory());
  // kubectl deletes whatever the files say: they and their directories
  // must be ones nobody else can change, which is settled before anything
  // in the cluster is.
  for (const assets::Asset& asset : manifests) KELP_TRY(asset.CheckPrivate());
  const auto kubectl = cluster.Runner(cluster.Kubeconfig);

  const std::string labelOff = assets::RoleLabelKey() + "-";
  for (const std::string& role : kLabeledClusterRoles) {
    KELP_TRY(kubectl->Run({"label", "clusterrole", role, labelOff}));
  }
  for (const assets::Asset& asset : manifests) {
    // Objects already gone are skipped; a delete that also failed otherwise
    // (refused, say) stops clean.
    const Status deleted = kubectl->Run({"delete", "-f", asset.TargetPath()});
    if (!deleted && !util::kubectl::FailedOnlyWith(deleted, "not found")) return deleted;
  }
  return {};
}

CLI::App* NewCleanCmd(CLI::App& parent, const CommandContext& ctx, std::shared_ptr<ClusterOptions> cluster) {
  auto options = std::make_shared<CleanOptions>();
  options->ConfigFlags = ctx.ConfigFlags;
  options->Streams = ctx.Streams;
  options->ClusterFlags = std::move(cluster);

  CLI::App* cmd = AddCommand(parent, "clean", "clean cluster for kelp");
  AcceptArgs(*cmd, nullptr);
  cmd->callback([options] { util::cmd::CheckErr(options->Run()); });
  return cmd;
}

}  // namespace kelp::cmd::cluster
