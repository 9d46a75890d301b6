/*
 * Holds what the cluster subcommands share: the options, the choice of manifests and the command
 * that ties them together. NewClusterCmd binds one ClusterOptions object to the parser and passes
 * it to setup, clean and validate, which read it once the line is parsed. The version gate and the
 * bootstrap flag then select the manifests, whose target paths lie in the deploy directory.
 */
#include "pkg/cmd/cluster/cluster.hpp"

#include "pkg/cmd/cluster/clean.hpp"
#include "pkg/cmd/cluster/setup.hpp"
#include "pkg/cmd/cluster/validate.hpp"
#include "pkg/genericclioptions/config_flags.hpp"
#include "pkg/util/version/version.hpp"

#include <CLI/CLI.hpp>

namespace kelp {
extern const EmbeddedFile kDeployFiles[];
extern const std::size_t kDeployFilesCount;
}  // namespace kelp

namespace kelp::cmd::cluster {

// clean unlabels the roles in this order and stops at the first failure; the tests index kubectl
// calls by there being four.
const std::vector<std::string> kLabeledClusterRoles = {
    "system:node",
    "system:node-proxier",
    "system:certificates.k8s.io:certificatesigningrequests:nodeclient",
    "system:certificates.k8s.io:certificatesigningrequests:selfnodeclient",
};

// Null flags count as a real run, not a dry one.
bool ClusterOptions::Dry() const { return ConfigFlags != nullptr && ConfigFlags->Dry; }

std::string ClusterOptions::DeployDirectory() const {
  return DeployDir.empty() ? assets::DeployDir() : DeployDir;
}

// Dry() is read when the runner is made, so a runner must be made after the line is parsed.
std::unique_ptr<util::kubectl::KubectlCommand> ClusterOptions::Runner(const std::string& kubeconfig) const {
  return util::kubectl::MakeRunner(NewRunner, kubeconfig, Dry(), Streams.Out, Streams.ErrOut);
}

const assets::FileTree& DeployTree() {
  static const assets::FileTree tree(kDeployFiles, kDeployFilesCount);
  return tree;
}

// A pre-release sorts below its release: "1.14.0-rc.1" gives true, "1.14.0" false.
Expected<bool> NeedsOldClusterRole(const std::string& kubernetesVersion) {
  return util::version::KubernetesOlderThan(kubernetesVersion, "1.14.0");
}

std::vector<assets::Asset> ClusterAssets(bool oldCluster, bool bootstrap, const std::string& deployDir) {
  const auto& tree = DeployTree();
  const std::string manifest(assets::kAssetPermissions);
  std::vector<assets::Asset> list;
  if (oldCluster) {
    list.push_back(assets::MustAsset(tree, "deploy/kelp-clusterrole-1-13.yaml", deployDir,
                                     "kelp-clusterrole-1-13.yaml", manifest));
  } else {
    list.push_back(assets::MustAsset(tree, "deploy/kelp-clusterrole.yaml", deployDir, "kelp-clusterrole.yaml",
                                     manifest));
  }
  if (bootstrap) {
    // The bootstrap token secret is a credential: owner-only.
    list.push_back(assets::MustAsset(tree, "deploy/bootstrap-secret.yaml.tmpl", deployDir,
                                     "bootstrap-secret.yaml", std::string(assets::kCredentialPermissions)));
    // Both modes write their binding under the same target name, so the file name does not tell
    // which mode rendered it.
    list.push_back(assets::MustAsset(tree, "deploy/bootstrap-kelp-clusterrolebinding.yaml", deployDir,
                                     "kelp-clusterrolebinding.yaml", manifest));
  } else {
    list.push_back(
        assets::MustAsset(tree, "deploy/kelp-sa-secret.yaml", deployDir, "kelp-sa-secret.yaml", manifest));
    list.push_back(assets::MustAsset(tree, "deploy/kelp-clusterrolebinding.yaml", deployDir,
                                     "kelp-clusterrolebinding.yaml", manifest));
  }
  list.push_back(assets::MustAsset(tree, "deploy/kelp-clusterrole-aggregation.yaml", deployDir,
                                   "kelp-clusterrole-aggregation.yaml", manifest));
  return list;
}

CLI::App* NewClusterCmd(CLI::App& parent, const CommandContext& ctx) {
  // The parser stores values straight into this object's fields, so it has to outlive this
  // function. The shared pointer that clean's callback holds keeps it alive with the command tree.
  auto options = std::make_shared<ClusterOptions>();
  options->ConfigFlags = ctx.ConfigFlags;
  options->Streams = ctx.Streams;

  CLI::App* cmd = AddCommand(parent, "cluster", "cluster cmd");
  // These shadow the global options of the same name for the whole subtree.
  cmd->add_flag("--bootstrap", options->Bootstrap, "enable bootstrap config");
  cmd->add_option("--kubeconfig", options->Kubeconfig, "kubeconfig path")->type_name("string");
  cmd->add_option("--kubernetes-version", options->KubernetesVersion, "kubernetes version")
      ->type_name("string");

  NewSetupCmd(*cmd, ctx, options);
  NewCleanCmd(*cmd, ctx, options);
  NewValidateCmd(*cmd, ctx, options);
  return cmd;
}

}  // namespace kelp::cmd::cluster
