#include "pkg/cmd/list/list.hpp"

#include "pkg/cmd/help_formatter.hpp"
#include "pkg/cmd/list/print.hpp"
#include "pkg/cmd/node_cache.hpp"
#include "pkg/cmd/virtual_node_call.hpp"
#include "pkg/genericclioptions/config_flags.hpp"
#include "pkg/genericclioptions/factory.hpp"
#include "pkg/util/cmd/check_err.hpp"
#include "sdk/transport/http_transport.hpp"

#include <CLI/CLI.hpp>

#include <chrono>
#include <memory>
#include <string_view>

namespace kelp::cmd::list {
namespace {

// Hands the answer's body to the printer while it arrives.
class PrinterSink : public sdk::transport::BodySink {
 public:
  explicit PrinterSink(ListingPrinter& printer) : m_printer(printer) {}
  void Write(std::string_view piece) override { m_printer.Feed(piece); }

 private:
  ListingPrinter& m_printer;
};

}  // namespace

Status ListOptions::Validate(genericclioptions::Factory& factory) const {
  KELP_TRY_ASSIGN(const genericclioptions::Context context, factory.ToKelpContext());
  if (context.RegionId.empty()) return MakeError("region-id can't be empty");
  return {};
}

Status ListOptions::Run(genericclioptions::Factory& factory) const {
  KELP_TRY_ASSIGN(const genericclioptions::Context context, factory.ToKelpContext());
  auto builder = NewVirtualNodeCall(factory, "DescribeVirtualNodes", context.RegionId, ConfigFlags->Dry);
  builder.WithStatus(status);
  // The nodes are read while the answer arrives (the body the result
  // holds is then empty); the ages are measured at the start of the call.
  ListedNodes listed;
  ListingPrinter printer(outputFormat, std::chrono::system_clock::now(), &listed);
  PrinterSink sink(printer);
  builder.Request().SetBodySink(&sink);
  return ShowAnswer(builder.Do(context.NetworkType), [&](const std::string&) -> Status {
    KELP_TRY(printer.Finish(*Streams.Out));
    RememberListedNodes(context.RegionId, listed.Nodes(), status.empty());
    return {};
  });
}

CLI::App* NewListCmd(CLI::App& parent, const CommandContext& ctx) {
  // CLI11 keeps references to these fields until parsing, so the callback's copy of the pointer
  // keeps them alive after this function returns.
  auto options = std::make_shared<ListOptions>();
  options->ConfigFlags = ctx.ConfigFlags;
  options->Streams = ctx.Streams;
  CLI::App* cmd = AddCommand(parent, "list", "list kelp");
  SetExample(*cmd, "example quill");
  cmd->add_option("-o,--output", options->outputFormat, "result of output format, support raw, wide, json");
  cmd->add_option("--status", options->status, "list kelp by status");
  AcceptArgs(*cmd, nullptr);
  // Copied out so that the callback does not hold a reference to ctx.
  genericclioptions::Factory* factory = ctx.Factory;
  cmd->callback([options, factory] {
    util::cmd::CheckErr(options->Validate(*factory));
    util::cmd::CheckErr(options->Run(*factory));
  });
  return cmd;
}

}  // namespace kelp::cmd::list
