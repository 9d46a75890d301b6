#include "pkg/cmd/version/version.hpp"

#include "pkg/version/version.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <memory>
#include <ostream>

namespace kelp::cmd::version {
namespace {

void Run(const VersionOptions& options) {
  // "Comomit" and the trailing tab line are the command's long-standing
  // output; scripts parse it as it is.
  *options.Streams.Out << fmt::format("Version:         {}\nComomit:         {}\nBuildTime:       {}\n\t",
                                      kelp::version::Version(), kelp::version::Commit(),
                                      kelp::version::Date())
                       << '\n';
}

}  // namespace

CLI::App* NewVersionCmd(CLI::App& parent, const CommandContext& ctx) {
  auto options = std::make_shared<VersionOptions>(VersionOptions{ctx.Streams});
  CLI::App* cmd = AddCommand(parent, "version", "print kelpcli version");
  AcceptArgs(*cmd, nullptr);
  cmd->callback([options] { Run(*options); });
  return cmd;
}

}  // namespace kelp::cmd::version
