#include "pkg/cmd/describe/describe.hpp"

#include "pkg/cmd/describe/print.hpp"
#include "pkg/cmd/help_formatter.hpp"
#include "pkg/cmd/virtual_node_call.hpp"
#include "pkg/genericclioptions/config_flags.hpp"
#include "pkg/genericclioptions/factory.hpp"
#include "pkg/util/cmd/check_err.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <memory>

namespace kelp::cmd::describe {

Status DescribeOptions::Complete() {
  KELP_TRY_ASSIGN(kelpId, KelpIdFromArgs(Args));
  return {};
}

Status DescribeOptions::Validate(genericclioptions::Factory& factory) const {
  // Region and id come first, so a missing id is reported before a bad format.
  KELP_TRY(ValidateRegionAndId(factory, kelpId));
  if (!outputFormat.empty() && outputFormat != "raw") {
    return MakeError(fmt::format("not support output format {}", outputFormat));
  }
  return {};
}

Status DescribeOptions::Run(genericclioptions::Factory& factory) const {
  KELP_TRY_ASSIGN(const genericclioptions::Context context, factory.ToKelpContext());
  auto builder = NewVirtualNodeCall(factory, "DescribeVirtualNodes", context.RegionId, ConfigFlags->Dry);
  // A JSON array holding the one id, as the service expects it.
  builder.WithVirtualNodeIds(fmt::format("[\"{}\"]", kelpId));
  return ShowAnswer(builder.Do(context.NetworkType), [this](const std::string& body) {
    return printVirtualNode(body, kelpId, outputFormat, *Streams.Out);
  });
}

CLI::App* NewDescribeCmd(CLI::App& parent, const CommandContext& ctx) {
  auto options = std::make_shared<DescribeOptions>();
  options->ConfigFlags = ctx.ConfigFlags;
  options->Streams = ctx.Streams;
  CLI::App* cmd = AddCommand(parent, "describe", "describe kelp");
  SetExample(*cmd, "example quill");
  cmd->add_option("-o,--output", options->outputFormat, "result of output format, support raw");
  AcceptArgs(*cmd, &options->Args, "ID [flags]");
  genericclioptions::Factory* factory = ctx.Factory;
  cmd->callback([options, factory] {
    util::cmd::CheckErr(options->Complete());
    util::cmd::CheckErr(options->Validate(*factory));
    util::cmd::CheckErr(options->Run(*factory));
  });
  return cmd;
}

}  // namespace kelp::cmd::describe
