#include "pkg/cmd/create/create.hpp"

#include "base/base64.hpp"
#include "pkg/cmd/node_cache.hpp"
#include "pkg/cmd/virtual_node_call.hpp"
#include "pkg/genericclioptions/config_flags.hpp"
#include "pkg/genericclioptions/factory.hpp"
#include "pkg/util/cmd/check_err.hpp"
#include "pkg/util/homedir/homedir.hpp"
#include "pkg/util/read_file.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace kelp::cmd::create {

// Stops at the first empty field, so the user sees one problem at a time. It tests for emptiness
// alone; whether the kubeconfig file can be read shows in Run.
Status CreateOptions::Validate(genericclioptions::Factory& factory) const {
  KELP_TRY_ASSIGN(const genericclioptions::Context context, factory.ToKelpContext());
  if (context.RegionId.empty()) return MakeError("region-id can't be empty");
  if (context.SecurityGroupId.empty()) return MakeError("security-group-id can't be empty");
  if (context.VSwitchId.empty()) return MakeError("vswitch-id can't be empty");
  if (context.KubeConfig.empty()) return MakeError("kubeconfig can't be empty");
  return {};
}

Status CreateOptions::Run(genericclioptions::Factory& factory) const {
  KELP_TRY_ASSIGN(const genericclioptions::Context context, factory.ToKelpContext());
  KELP_TRY_ASSIGN(const std::string path, util::homedir::Expand(context.KubeConfig));
  // Read before the call, so a dry run needs the file too. A request
  // carries well under 1 MiB of it; a larger file is refused after 8 MiB
  // rather than encoded and signed at length first.
  KELP_TRY_ASSIGN(const std::string kubeconfig, util::ReadWholeFile(path, 8u << 20));

  auto builder = NewVirtualNodeCall(factory, "CreateVirtualNode", context.RegionId, ConfigFlags->Dry);
  builder.WithVswitchId(context.VSwitchId)
      .WithSecurityGroupId(context.SecurityGroupId)
      .WithResourceGroupId(context.ResourceGroupId)
      .WithClusterDNS(clusterDNS)
      .WithClusterDomain(clusterDomain)
      .WithCustomResources(customResources)
      .WithName(context.KelpName)
      .WithKubeConfig(Base64Encode(kubeconfig))
      .WithTaints(context.Taints)
      .WithTags(context.Tags)
      .WithTlsBootstrapEnabled(tlsBootstrapEnabled ? "true" : "false");
  const auto result = builder.Do(context.NetworkType);
  // The answer, with the new node's id, is shown before anything else is
  // tried; the node exists whether or not the answer could be shown.
  const Status printed = PrintAnswer(result, *Streams.Out);
  if (result && !result->Err()) {
    RememberCreatedNode(context.RegionId, result->Response()->GetHttpContentString(), context.KelpName);
  }
  return printed;
}

CLI::App* NewCreateCmd(CLI::App& parent, const CommandContext& ctx) {
  auto options = std::make_shared<CreateOptions>();
  options->ConfigFlags = ctx.ConfigFlags;
  options->Streams = ctx.Streams;
  CLI::App* cmd = AddCommand(parent, "create", "create kelp");
  // The flags write straight into the shared options object, which the callback keeps alive until
  // parsing is done.
  cmd->add_flag("--bootstrap", options->tlsBootstrapEnabled, "support register kelp to apisever with tls bootstrap");
  cmd->add_option("--cluster-dns", options->clusterDNS, kClusterDNSHelp);
  cmd->add_option("--cluster-domain", options->clusterDomain, kClusterDomainHelp);
  cmd->add_option("--custom-resources", options->customResources, kCustomResourcesHelp);
  AcceptArgs(*cmd, nullptr);
  // Copies the pointer out so that the callback does not refer to ctx, which may be gone when it
  // runs.
  genericclioptions::Factory* factory = ctx.Factory;
  cmd->callback([options, factory] {
    util::cmd::CheckErr(options->Validate(*factory));
    util::cmd::CheckErr(options->Run(*factory));
  });
  return cmd;
}

}  // namespace kelp::cmd::create
