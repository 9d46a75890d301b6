#include "pkg/cmd/cluster/setup.hpp"

#include "pkg/assets/provider.hpp"
#include "pkg/cmd/cluster/base64.hpp"
#include "pkg/util/cmd/check_err.hpp"
#include "pkg/util/homedir/homedir.hpp"
#include "pkg/util/read_file.hpp"
#include "pkg/util/yaml_quote.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string_view>

namespace kelp::cmd::cluster {
namespace {

// An empty text or the token form that an Authorization header may carry:
// letters, digits and "-._~+/", then any number of "=".
bool IsBearerToken(std::string_view token) {
  const std::size_t end = token.find_last_not_of('=');
  if (end == std::string_view::npos) return token.empty();
  return std::all_of(token.begin(), token.begin() + static_cast<std::ptrdiff_t>(end) + 1,
                     [](unsigned char c) {
                       return std::isalnum(c) != 0 ||
                              std::string_view("-._~+/").find(static_cast<char>(c)) != std::string_view::npos;
                     });
}

std::string TrimSingleQuotes(std::string text) {
  const auto first = text.find_first_not_of('\'');
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of('\'');
  return text.substr(first, last - first + 1);
}

Status RenderAndWrite(const assets::Asset& asset, const assets::TemplateData& data) {
  KELP_TRY_ASSIGN(const assets::MemoryAsset rendered,
                  asset.Execute(asset.IsTemplate() ? data : assets::TemplateData{}));
  return rendered.Sink();
}

}  // namespace

Status SetupOptions::Validate() const {
  if (ClusterCaPath.empty()) return MakeError("cluster ca path can't be empty");
  if (ClusterFlags->Bootstrap) {
    if (BootstrapTokenID.empty() || BootstrapTokenSecret.empty()) {
      return MakeError(
          "the bootstrap-token-id and bootstrap-token-secret must can't be empty when boostrap mode");
    }
    if (BootstrapTokenID.size() != 6) return MakeError("the bootstrap-token-id's length must be 6");
    if (BootstrapTokenSecret.size() != 16) return MakeError("the bootstrap-token-secret's length must be 16");
  }
  if (Apiserver.empty()) return MakeError("the apiserver address must can't be empty");
  if (ClusterFlags->Kubeconfig.empty()) return MakeError("the kubeconfig must can't be empty");
  return {};
}

Status SetupOptions::Run() const {
  const ClusterOptions& cluster = *ClusterFlags;
  KELP_TRY_ASSIGN(const bool oldCluster, NeedsOldClusterRole(cluster.KubernetesVersion));
  const std::string deployDir = cluster.DeployDirectory();
  const std::vector<assets::Asset> manifests = ClusterAssets(oldCluster, cluster.Bootstrap, deployDir);

  KELP_TRY_ASSIGN(const std::string caPath, util::homedir::Expand(ClusterCaPath));
  KELP_TRY_ASSIGN(const std::string ca, util::ReadWholeFile(caPath));
  // The templates hold the address and the tokens in double quotes; the
  // values are escaped for them, so that a quote, a backslash, a "#" or a
  // line break in a value neither changes what the cluster or kubectl reads
  // nor adds entries after it.
  using util::EscapeDoubleQuoted;
  assets::TextMap data = {
      {"bootstrapTokenID", EscapeDoubleQuoted(BootstrapTokenID)},
      {"bootstrapTokenSecret", EscapeDoubleQuoted(BootstrapTokenSecret)},
      {"apiserver", EscapeDoubleQuoted(Apiserver)},
      {"clusterCA", Base64Encode(ca)},
  };

  const auto kubectl = cluster.Runner(cluster.Kubeconfig);
  const std::string labelOn = assets::RoleLabelKey() + "=true";
  for (const std::string& role : kLabeledClusterRoles) {
    KELP_TRY(kubectl->Run({"label", "clusterrole", role, labelOn}));
  }
  for (const assets::Asset& asset : manifests) {
    KELP_TRY(RenderAndWrite(asset, data));
    KELP_TRY(kubectl->Run({"apply", "-f", asset.TargetPath()}));
  }

  // The node kubeconfig carries the node's credential: owner-only.
  const assets::Asset kubeconfig = assets::MustAsset(
      DeployTree(), cluster.Bootstrap ? "deploy/bootstrap-kubeconfig.tmpl" : "deploy/kubeconfig.tmpl",
      deployDir, "kubeconfig", std::string(assets::kCredentialPermissions));
  if (!cluster.Bootstrap) {
    // No shell is involved, so kubectl prints the quotes of the JSONPath
    // argument around the value.
    const auto token = kubectl->RunWithResult(
        {"get", "secret", "kelp-secret", "-n", "kube-system", "-o=jsonpath='{.data.token}'"});
    if (!token.Exit) return std::unexpected(token.Exit.error());
    KELP_TRY_ASSIGN(const std::string secret, Base64Decode(TrimSingleQuotes(token.Output)));
    // The token comes from the cluster and goes into the kubeconfig: only a
    // bearer token is a credential the node can send. A dry run reads an
    // empty token.
    if (!IsBearerToken(secret)) {
      return MakeError("the token of secret kelp-secret is not a bearer token");
    }
    data["tokenSecret"] = EscapeDoubleQuoted(secret);
  }
  KELP_TRY(RenderAndWrite(kubeconfig, data));

  // No line end: the message has always ended without one.
  *Streams.Out << fmt::format("generate kubeconfig successfully: {}", kubeconfig.TargetPath());
  Streams.Out->flush();
  return {};
}

CLI::App* NewSetupCmd(CLI::App& parent, const CommandContext& ctx, std::shared_ptr<ClusterOptions> cluster) {
  auto options = std::make_shared<SetupOptions>();
  options->ConfigFlags = ctx.ConfigFlags;
  options->ClusterFlags = std::move(cluster);
  options->Streams = ctx.Streams;

  CLI::App* cmd = AddCommand(parent, "setup", "setup cluster for kelp");
  cmd->add_option("--bootstrap-token-id", options->BootstrapTokenID,
                  "specify token-id for register kelp when tls bootstrap")
      ->type_name("string");
  cmd->add_option("--bootstrap-token-secret", options->BootstrapTokenSecret,
                  "specify token-secret for register kelp")
      ->type_name("string");
  cmd->add_option("--cluster-ca-path", options->ClusterCaPath, "specify cluster ca for register kelp")
      ->type_name("string");
  cmd->add_option("--apiserver-address", options->Apiserver, "specify apiserver address for register kelp")
      ->type_name("string");
  AcceptArgs(*cmd, nullptr);
  cmd->callback([options] {
    util::cmd::CheckErr(options->Validate());
    util::cmd::CheckErr(options->Run());
  });
  return cmd;
}

}  // namespace kelp::cmd::cluster
