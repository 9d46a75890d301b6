/*
 * Adds the update subcommand, which sends UpdateVirtualNode for one virtual node. Parsing fills a
 * shared UpdateOptions; the callback then runs Complete to take the id, Validate to refuse a
 * useless call, and Run to send it, in that order, since the later steps read kelpId.
 */
#include "pkg/cmd/update/update.hpp"

#include "pkg/cmd/virtual_node_call.hpp"
#include "pkg/genericclioptions/config_flags.hpp"
#include "pkg/genericclioptions/factory.hpp"
#include "pkg/util/cmd/check_err.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace kelp::cmd::update {

using genericclioptions::Value;

// Only a missing argument fails here; an empty one, as in update "", passes and is refused by
// ValidateRegionAndId.
Status UpdateOptions::Complete() {
  KELP_TRY_ASSIGN(kelpId, KelpIdFromArgs(Args));
  return {};
}

Status UpdateOptions::Validate(genericclioptions::Factory& factory) const {
  KELP_TRY(ValidateRegionAndId(factory, kelpId));
  // The context's own vSwitch is not looked at, so update vnd-1 alone fails even with one
  // configured, and a flag typed with an empty value counts as not given.
  const bool somethingToChange = !Value(ConfigFlags->VswitchId).empty() ||
                                 !Value(ConfigFlags->SecurityGroupId).empty() || !clusterDNS.empty() ||
                                 !clusterDomain.empty() || !customResources.empty();
  if (!somethingToChange) return MakeError("no need to update");
  return {};
}

Status UpdateOptions::Run(genericclioptions::Factory& factory) const {
  KELP_TRY_ASSIGN(const genericclioptions::Context context, factory.ToKelpContext());
  auto builder = NewVirtualNodeCall(factory, "UpdateVirtualNode", context.RegionId, ConfigFlags->Dry);
  // Placement changes only as typed: a vSwitch or security group that only
  // the configuration file holds is not sent.
  builder.WithVirtualNodeId(kelpId)
      .WithVswitchId(Value(ConfigFlags->VswitchId))
      .WithSecurityGroupId(Value(ConfigFlags->SecurityGroupId))
      .WithResourceGroupId(context.ResourceGroupId)
      .WithClusterDNS(clusterDNS)
      .WithClusterDomain(clusterDomain)
      .WithCustomResources(customResources)
      .WithName(context.KelpName);
  return PrintAnswer(builder.Do(context.NetworkType), *Streams.Out);
}

CLI::App* NewUpdateCmd(CLI::App& parent, const CommandContext& ctx) {
  // CLI11 writes into these fields when it parses, after this function has returned, so the
  // callback's copy of the shared pointer keeps them alive.
  auto options = std::make_shared<UpdateOptions>();
  options->ConfigFlags = ctx.ConfigFlags;
  options->Streams = ctx.Streams;
  CLI::App* cmd = AddCommand(parent, "update", "update kelp config");
  cmd->add_option("--cluster-dns", options->clusterDNS, kClusterDNSHelp);
  cmd->add_option("--cluster-domain", options->clusterDomain, kClusterDomainHelp);
  cmd->add_option("--custom-resources", options->customResources, kCustomResourcesHelp);
  AcceptArgs(*cmd, &options->Args, "ID [flags]");
  genericclioptions::Factory* factory = ctx.Factory;
  cmd->callback([options, factory] {
    util::cmd::CheckErr(options->Complete());
    util::cmd::CheckErr(options->Validate(*factory));
    util::cmd::CheckErr(options->Run(*factory));
  });
  return cmd;
}

}  // namespace kelp::cmd::update
