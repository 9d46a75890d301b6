#include "pkg/cmd/cmd.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <ostream>

#include "pkg/cmd/command.hpp"
#include "pkg/cmd/version/version.hpp"
#include "pkg/genericclioptions/config_flags.hpp"
#include "pkg/genericclioptions/factory.hpp"
#include "pkg/util/cmd/check_err.hpp"

namespace kelp::cmd {
namespace {

using Constructor = CLI::App* (*)(CLI::App&, const CommandContext&);

// The command tree, in the order help lists it.
constexpr Constructor kCommands[] = {
    &version::NewVersionCmd,
};

// The deepest command the parser selected (the root when none).
CLI::App* SelectedCommand(CLI::App* app) {
  while (true) {
    const auto selected = app->get_subcommands();
    if (selected.empty()) return app;
    app = selected.front();
  }
}

}  // namespace

KelpctlCommand::KelpctlCommand(std::unique_ptr<genericclioptions::ConfigFlags> flags,
                               const genericclioptions::IOStreams& streams)
    : m_flags(std::move(flags)), m_streams(streams), m_app(std::make_unique<CLI::App>("", "kelpctl")) {
  CLI::App& root = *m_app;
  root.set_help_flag("-h,--help", "help for kelpctl");
  root.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  root.fallthrough();
  m_flags->AddFlags(root);
  m_factory = genericclioptions::NewFactory(*m_flags);

  const CommandContext ctx{m_factory.get(), m_flags.get(), m_streams};
  for (Constructor constructor : kCommands) {
    CLI::App* sub = constructor(root, ctx);
    sub->set_help_flag("-h,--help", fmt::format("help for {}", sub->get_name()));
  }
}

KelpctlCommand::~KelpctlCommand() = default;

int KelpctlCommand::Execute(const std::vector<std::string>& args) {
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    m_app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    *m_streams.Out << SelectedCommand(m_app.get())->help();
    return 0;
  } catch (const CLI::ParseError& e) {
    *m_streams.ErrOut << "Error: " << e.what() << "\n";
    return util::cmd::kErrorExitCode;
  }
  CLI::App* selected = SelectedCommand(m_app.get());
  if (selected->get_subcommands({}).size() > 0 && !selected->parsed()) {
    *m_streams.Out << selected->help();
  }
  return 0;
}

std::unique_ptr<KelpctlCommand> NewKelpCtlCommand(std::unique_ptr<genericclioptions::ConfigFlags> flags,
                                                  const genericclioptions::IOStreams& streams) {
  return std::make_unique<KelpctlCommand>(std::move(flags), streams);
}

std::unique_ptr<KelpctlCommand> NewDefaultKelpctlCommand() {
  return NewKelpCtlCommand(genericclioptions::NewConfigFlags(true),
                           genericclioptions::IOStreams{&std::cin, &std::cout, &std::cerr});
}

int ExecuteDefault(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  auto command = NewDefaultKelpctlCommand();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int code = command->Execute(args);
  std::cout.flush();
  return code;
}

}  // namespace kelp::cmd
