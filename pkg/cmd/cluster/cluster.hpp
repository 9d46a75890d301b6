#pragma once

#include "base/error.hpp"
#include "pkg/assets/asset.hpp"
#include "pkg/cmd/command.hpp"
#include "pkg/util/kubectl/kubectl.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelp::cmd::cluster {

// Options shared by setup, clean and validate.
struct ClusterOptions {
  genericclioptions::ConfigFlags* ConfigFlags = nullptr;
  genericclioptions::IOStreams Streams;
  std::string KubernetesVersion;
  bool Bootstrap = false;
  // The kubeconfig kubectl uses; passed on exactly as typed ("~" included)
  // by setup and clean.
  std::string Kubeconfig;

  // Where the commands read and write the rendered manifests; the deploy
  // directory (~/.kelp/deploy) when empty. Tests point it elsewhere.
  std::string DeployDir;
  // Makes kubectl runners; the real runner when empty. Tests replace it.
  util::kubectl::RunnerFactory NewRunner;

  bool Dry() const;
  std::string DeployDirectory() const;
  std::unique_ptr<util::kubectl::KubectlCommand> Runner(const std::string& kubeconfig) const;
};

// The four built-in ClusterRoles that get the role label, so that
// "system:kelp-aggregation" collects their rules.
extern const std::vector<std::string> kLabeledClusterRoles;

// The built-in deploy tree ("deploy/...").
const assets::FileTree& DeployTree();

// The version gate: true when --kubernetes-version names a version below
// 1.14.0; empty means a new cluster. A bad version gives
// "invalid kubernetes version: <parser error>".
Expected<bool> NeedsOldClusterRole(const std::string& kubernetesVersion);

// The four manifests setup applies and clean deletes, in order: the
// ClusterRole for the cluster's age, the credential (bootstrap token Secret
// or service account with its token Secret), the ClusterRoleBinding and the
// aggregated ClusterRole.
std::vector<assets::Asset> ClusterAssets(bool oldCluster, bool bootstrap, const std::string& deployDir);

// The cluster command with its subcommands setup, clean and validate.
CLI::App* NewClusterCmd(CLI::App& parent, const CommandContext& ctx);

}  // namespace kelp::cmd::cluster
