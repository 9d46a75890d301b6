#include "pkg/cmd/delete/delete.hpp"

#include "pkg/cmd/node_cache.hpp"
#include "pkg/cmd/virtual_node_call.hpp"
#include "pkg/genericclioptions/config_flags.hpp"
#include "pkg/genericclioptions/factory.hpp"
#include "pkg/util/cmd/check_err.hpp"
#include "pkg/util/cmd/process_streams.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <istream>
#include <memory>
#include <ostream>

namespace kelp::cmd::delete_ {

bool Confirmed(std::istream& in) {
  // At most the first kMaxAnswerLine bytes of the line are kept: an input
  // without line ends (/dev/zero) must not fill the memory. The answer is the
  // first word, which they hold.
  std::string line;
  for (int c = 0;
       line.size() < kMaxAnswerLine && (c = in.get()) != std::istream::traits_type::eof() && c != '\n';) {
    line.push_back(static_cast<char>(c));
  }
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  const auto end = line.find_first_of(" \t\r", start);
  const std::string answer = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return answer == "y" || answer == "yes";
}

Status DeleteOptions::Complete() {
  KELP_TRY_ASSIGN(kelpId, KelpIdFromArgs(Args));
  return {};
}

Status DeleteOptions::Validate(genericclioptions::Factory& factory) const {
  return ValidateRegionAndId(factory, kelpId);
}

Status DeleteOptions::Run(genericclioptions::Factory& factory) const {
  KELP_TRY_ASSIGN(const genericclioptions::Context context, factory.ToKelpContext());
  if (!force) {
    *Streams.Out << fmt::format("are you sure to delete kelp {} ?(y/n)", kelpId);
    Streams.Out->flush();
    // The answer is read from the process's standard input, not from the
    // command's own input stream.
    if (!Confirmed(*util::cmd::Process().In)) return {};
  }
  auto builder = NewVirtualNodeCall(factory, "DeleteVirtualNode", context.RegionId, ConfigFlags->Dry);
  builder.WithVirtualNodeId(kelpId);
  const auto result = builder.Do(context.NetworkType);
  if (result && !result->Err()) ForgetNode(context.RegionId, kelpId);
  return PrintAnswer(result, *Streams.Out);
}

CLI::App* NewDeleteCmd(CLI::App& parent, const CommandContext& ctx) {
  auto options = std::make_shared<DeleteOptions>();
  options->ConfigFlags = ctx.ConfigFlags;
  options->Streams = ctx.Streams;
  CLI::App* cmd = AddCommand(parent, "delete", "delete kelp");
  cmd->add_flag("-f,--force", options->force, "enforce to delete kelp");
  AcceptArgs(*cmd, &options->Args, "ID [flags]");
  genericclioptions::Factory* factory = ctx.Factory;
  cmd->callback([options, factory] {
    util::cmd::CheckErr(options->Complete());
    util::cmd::CheckErr(options->Validate(*factory));
    util::cmd::CheckErr(options->Run(*factory));
  });
  return cmd;
}

}  // namespace kelp::cmd::delete_
