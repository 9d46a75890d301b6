#include "pkg/cmd/cmd.hpp"

#include "base/quote.hpp"
#include "pkg/cmd/addon/addon.hpp"
#include "pkg/cmd/argument_order.hpp"
#include "pkg/cmd/cluster/cluster.hpp"
#include "pkg/cmd/command.hpp"
#include "pkg/cmd/command_tree.hpp"
#include "pkg/cmd/completion.hpp"
#include "pkg/cmd/config/config.hpp"
#include "pkg/cmd/create/create.hpp"
#include "pkg/cmd/delete/delete.hpp"
#include "pkg/cmd/describe/describe.hpp"
#include "pkg/cmd/help_command.hpp"
#include "pkg/cmd/help_formatter.hpp"
#include "pkg/cmd/list/list.hpp"
#include "pkg/cmd/update/update.hpp"
#include "pkg/cmd/version/version.hpp"
#include "pkg/genericclioptions/config_flags.hpp"
#include "pkg/genericclioptions/factory.hpp"
#include "pkg/util/cmd/broken_pipes.hpp"
#include "pkg/util/cmd/check_err.hpp"
#include "pkg/util/cmd/process_start.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <iostream>
#include <ostream>

namespace kelp::cmd {
namespace {

using Constructor = CLI::App* (*)(CLI::App&, const CommandContext&);

// The command tree, in the order help lists it.
constexpr Constructor kCommands[] = {
    &create::NewCreateCmd,
    &update::NewUpdateCmd,
    &list::NewListCmd,
    &delete_::NewDeleteCmd,
    &describe::NewDescribeCmd,
    &cluster::NewClusterCmd,
    &config::NewConfigCmd,
    &addon::NewAddonCmd,
    &version::NewVersionCmd,
    &completion::NewCompletionCmd,
};

// Whether a command only groups others (the root, cluster, addon): it has
// subcommands that are listed in its help.
bool GroupsOthers(const CLI::App& command) {
  return !VisibleSubcommands(command).empty();
}

// One subcommand per command line: after it, words that happen to name
// another command are that command's positional arguments.
void OneSubcommandEach(CLI::App& command) {
  auto subs = command.get_subcommands([](const CLI::App*) { return true; });
  if (subs.empty()) return;
  command.require_subcommand(0, 1);
  for (CLI::App* sub : subs) OneSubcommandEach(*sub);
}

}  // namespace

void AcceptArgs(CLI::App& command, std::vector<std::string>* args, const std::string& usage) {
  CLI::Option* option = nullptr;
  if (args == nullptr) {
    auto sink = std::make_shared<std::vector<std::string>>();
    option = command.add_option("args", *sink)->group("")->each([sink](const std::string&) {});
  } else {
    option = command.add_option("args", *args)->group("");
  }
  // Kept with the arguments it describes; help reads it back (UsageLines).
  option->option_text(usage);
}

CLI::App* AddCommand(CLI::App& parent, const std::string& use, const std::string& shortDescription) {
  CLI::App* cmd = parent.add_subcommand(use, shortDescription);
  cmd->set_help_flag("-h,--help", "help for " + use);
  return cmd;
}

KelpctlCommand::KelpctlCommand(std::unique_ptr<genericclioptions::ConfigFlags> flags,
                               const genericclioptions::IOStreams& streams, genericclioptions::Factory* factory)
    : m_flags(std::move(flags)), m_streams(streams), m_app(std::make_unique<CLI::App>("", "kelpctl")) {
  CLI::App& root = *m_app;
  InstallHelpFormatter(root);
  root.set_help_flag("-h,--help", "help for kelpctl");
  root.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  root.fallthrough();
  m_flags->AddFlags(root);
  if (factory == nullptr) {
    m_ownFactory = genericclioptions::NewFactory(*m_flags);
    factory = m_ownFactory.get();
  }

  const CommandContext ctx{factory, m_flags.get(), m_streams};
  for (Constructor constructor : kCommands) {
    constructor(root, ctx);
  }
  NewHelpCmd(root, m_streams);
  OneSubcommandEach(root);
}

KelpctlCommand::~KelpctlCommand() = default;

int KelpctlCommand::Execute(const std::vector<std::string>& args) {
  if (!args.empty() && args.front() == completion::kCompleteCommand) {
    completion::Complete(*m_app, std::vector<std::string>(args.begin() + 1, args.end()), *m_streams.Out);
    return 0;
  }
  const OrderedLine ordered = CommandWordsFirst(*m_app, args);
  // The command is looked up before any option is read: a word that names
  // no command is reported before a malformed option.
  if (ordered.UnknownCommand) return ReportUnknownCommand(*m_app, *ordered.UnknownCommand);
  if (!ordered.BadOption.empty()) {
    *m_streams.ErrOut << "Error: " << EscapeControlsKeepingLines(ordered.BadOption) << "\n"
                      << Usage(*ordered.Command);
    return util::cmd::kErrorExitCode;
  }
  std::vector<std::string> reversed(ordered.Words.rbegin(), ordered.Words.rend());
  try {
    m_app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // The parser asks for help before it reports what it could not place;
    // an unknown option is an error even next to --help.
    if (const std::string extra = FirstExtra(); extra.size() > 1 && extra[0] == '-') return ReportExtras();
    *m_streams.Out << Help(*SelectedCommand(m_app.get()));
    return 0;
  } catch (const CLI::ExtrasError&) {
    return ReportExtras();
  } catch (const CLI::ArgumentMismatch& e) {
    // CLI11 names the option before the first colon.
    const std::string text = e.what();
    return ReportUsageError(fmt::format("flag needs an argument: {}", text.substr(0, text.find(':'))));
  } catch (const CLI::ParseError& e) {
    return ReportUsageError(e.what());
  }
  // A command that only groups others (the root, cluster, addon) shows its
  // help when none of them was named.
  CLI::App* selected = SelectedCommand(m_app.get());
  if (GroupsOthers(*selected)) {
    *m_streams.Out << Help(*selected);
  }
  return 0;
}

int KelpctlCommand::ReportUsageError(const std::string& message) {
  // The message may quote what was typed, control characters included.
  *m_streams.ErrOut << "Error: " << EscapeControlsKeepingLines(message) << "\n"
                    << Usage(*SelectedCommand(m_app.get()));
  return util::cmd::kErrorExitCode;
}

std::string KelpctlCommand::FirstExtra() const {
  std::vector<std::string> extras = m_app->remaining();
  for (const CLI::App* app : CommandAndParents(*SelectedCommand(m_app.get()))) {
    if (!extras.empty()) break;
    extras = app->remaining();
  }
  return extras.empty() ? std::string() : extras.front();
}

int KelpctlCommand::ReportExtras() {
  CLI::App* selected = SelectedCommand(m_app.get());
  const std::string first = FirstExtra();
  if (first.rfind("--", 0) == 0) {
    return ReportUsageError("unknown flag: " + ShownOption(*selected, first));
  }
  if (first.size() > 1 && first[0] == '-') {
    return ReportUsageError(
        fmt::format("unknown shorthand flag: '{}' in {}", first[1], ShownOption(*selected, first)));
  }
  // A word after a command that only groups others (cluster, addon) is a
  // mistyped command as much as one after "kelpctl" is: showing the help and
  // ending well would let "kelpctl cluster clen && ..." go on as if the
  // cluster had been cleaned.
  return ReportUnknownCommand(*selected, first);
}

int KelpctlCommand::ReportUnknownCommand(const CLI::App& selected, const std::string& word) {
  *m_streams.ErrOut << UnknownCommandMessage(selected, word);
  return util::cmd::kErrorExitCode;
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
  util::cmd::PrepareProcess();
  std::ios::sync_with_stdio(false);
  auto command = NewDefaultKelpctlCommand();
  const std::vector<std::string> args = util::cmd::ProgramArguments(argc, argv);
  int code = command->Execute(args);
  std::cout.flush();
  // Commands that print without checking each write (help, version, the
  // starter configuration, dry-run printouts, ...) must not end with success
  // when standard output could not take their text, say on a full disk. A
  // reader that went away ends them quietly instead, as SIGPIPE would.
  if (code == 0 && !std::cout) {
    if (util::cmd::OutputReaderGone()) return util::cmd::kBrokenPipeExitCode;
    std::cerr << "failed to write output\n";
    code = util::cmd::kErrorExitCode;
  }
  std::cerr.flush();
  return code;
}

}  // namespace kelp::cmd
