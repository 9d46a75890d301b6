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

// A failure of the token read, with what kubectl printed on its standard
// error, which may say why. Only the first kTokenErrorQuote bytes are
// quoted, cut before a UTF-8 sequence, so that a flood of output does not
// become the message.
std::unexpected<Error> TokenError(std::string message, std::string_view kubectlErrors) {
  const auto end = kubectlErrors.find_last_not_of("\r\n");
  if (end == std::string_view::npos) return MakeError(std::move(message));
  std::string_view quoted = kubectlErrors.substr(0, end + 1);
  std::string rest;
  if (quoted.size() > kTokenErrorQuote) {
    std::size_t cut = kTokenErrorQuote;
    while (cut > 0 && (static_cast<unsigned char>(quoted[cut]) & 0xC0) == 0x80) --cut;
    rest = fmt::format(" [{} more bytes not shown]", quoted.size() - cut);
    quoted = quoted.substr(0, cut);
  }
  message += fmt::format("; kubectl printed: {}{}", quoted, rest);
  return MakeError(std::move(message));
}

std::string Duration(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return fmt::format("{} seconds", span.count() / 1000);
  return fmt::format("{} ms", span.count());
}

// Reads the token of Secret kelp-secret. The cluster's token controller
// fills it in some time after the Secret is made, so an empty token is read
// again until it comes or the poll's limit passes. A dry run reads nothing
// and gives an empty token at once.
Expected<std::string> ReadToken(util::kubectl::KubectlCommand& kubectl, bool dry, const TokenPoll& poll,
                                std::ostream& errOut) {
  using Clock = std::chrono::steady_clock;
  const auto& now = poll.Now;
  const auto& sleep = poll.Sleep;
  const Clock::time_point start = now();
  bool announced = false;
  while (true) {
    // No shell is involved, so kubectl prints the quotes of the JSONPath
    // argument around the value. Only standard output holds the value.
    const auto read = kubectl.RunWithStreams(
        {"get", "secret", "kelp-secret", "-n", "kube-system", "-o=jsonpath='{.data.token}'"});
    if (!read.Exit) return std::unexpected(read.Exit.error());
    const std::string encoded = TrimSingleQuotes(read.Stdout);
    if (!encoded.empty() || dry) {
      auto secret = Base64Decode(encoded);
      if (!secret) return TokenError(secret.error().Message(), read.Stderr);
      return std::move(*secret);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
    if (waited >= poll.Limit) {
      return TokenError(
          fmt::format("the token of secret kelp-secret in kube-system was not filled in within {}: "
                      "check that the cluster's token controller runs",
                      Duration(poll.Limit)),
          read.Stderr);
    }
    if (!announced && waited >= poll.Notice) {
      errOut << "waiting for the cluster to fill in the token of secret kelp-secret in kube-system\n";
      errOut.flush();
      announced = true;
    }
    sleep(std::min(poll.Interval, poll.Limit - waited));
  }
}

Status RenderAndWrite(const assets::Asset& asset, const assets::TemplateData& data) {
  KELP_TRY_ASSIGN(const assets::MemoryAsset rendered,
                  asset.Execute(asset.IsTemplate() ? data : assets::TemplateData{}));
  return rendered.Sink();
}

}  // namespace

void SetupOptions::Complete(bool secretGiven) {
  if (secretGiven) return;
  if (auto secret = util::homedir::ProcessEnv()(kBootstrapTokenSecretEnv)) {
    BootstrapTokenSecret = std::move(*secret);
  }
}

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

  // kubectl reads the manifests by path after they are written: the deploy
  // directory must be one nobody else can change, which is settled before
  // anything in the cluster is.
  KELP_TRY(manifests.front().PrepareTarget());

  const auto kubectl = cluster.Runner(cluster.Kubeconfig);
  const std::string labelOn = assets::RoleLabelKey() + "=true";
  for (const std::string& role : kLabeledClusterRoles) {
    KELP_TRY(kubectl->Run({"label", "clusterrole", role, labelOn}));
  }
  for (const assets::Asset& asset : manifests) {
    KELP_TRY(RenderAndWrite(asset, data));
    KELP_TRY(asset.CheckPrivate());
    KELP_TRY(kubectl->Run({"apply", "-f", asset.TargetPath()}));
  }

  // The node kubeconfig carries the node's credential: owner-only.
  const assets::Asset kubeconfig = assets::MustAsset(
      DeployTree(), cluster.Bootstrap ? "deploy/bootstrap-kubeconfig.tmpl" : "deploy/kubeconfig.tmpl",
      deployDir, "kubeconfig", std::string(assets::kCredentialPermissions));
  if (!cluster.Bootstrap) {
    KELP_TRY_ASSIGN(const std::string secret, ReadToken(*kubectl, cluster.Dry(), Poll, *Streams.ErrOut));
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
  CLI::Option* secret = cmd->add_option("--bootstrap-token-secret", options->BootstrapTokenSecret,
                                        "specify token-secret for register kelp");
  secret->type_name("string");
  cmd->add_option("--cluster-ca-path", options->ClusterCaPath, "specify cluster ca for register kelp")
      ->type_name("string");
  cmd->add_option("--apiserver-address", options->Apiserver, "specify apiserver address for register kelp")
      ->type_name("string");
  AcceptArgs(*cmd, nullptr);
  cmd->callback([options, secret] {
    options->Complete(secret->count() > 0);
    util::cmd::CheckErr(options->Validate());
    util::cmd::CheckErr(options->Run());
  });
  return cmd;
}

}  // namespace kelp::cmd::cluster
