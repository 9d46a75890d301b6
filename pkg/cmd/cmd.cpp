#include "pkg/cmd/cmd.hpp"

#include "base/quote.hpp"
#include "pkg/cmd/addon/addon.hpp"
#include "pkg/cmd/cluster/cluster.hpp"
#include "pkg/cmd/command.hpp"
#include "pkg/cmd/completion.hpp"
#include "pkg/cmd/config/config.hpp"
#include "pkg/cmd/create/create.hpp"
#include "pkg/cmd/delete/delete.hpp"
#include "pkg/cmd/describe/describe.hpp"
#include "pkg/cmd/help_formatter.hpp"
#include "pkg/cmd/list/list.hpp"
#include "pkg/cmd/update/update.hpp"
#include "pkg/cmd/version/version.hpp"
#include "pkg/genericclioptions/config_flags.hpp"
#include "pkg/genericclioptions/factory.hpp"
#include "pkg/util/cmd/broken_pipes.hpp"
#include "pkg/util/cmd/check_err.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <iostream>
#include <iterator>
#include <optional>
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

// Words for which a command is suggested besides the names close to its own.
struct Suggestion {
  std::string_view Command;
  std::string_view Word;
};
constexpr Suggestion kSuggestFor[] = {
    {"list", "get"}, {"list", "ps"}, {"describe", "get"}, {"describe", "ps"},
};

constexpr std::size_t kSuggestionDistance = 2;

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> SuggestionsFor(const CLI::App& command, const std::string& typed) {
  std::vector<std::string> out;
  const std::string lowered = Lower(typed);
  // The help command is listed but never suggested.
  const auto suggestible = [](const CLI::App* s) {
    return !s->get_group().empty() && s->get_name() != "help";
  };
  for (const CLI::App* sub : command.get_subcommands(suggestible)) {
    const std::string& name = sub->get_name();
    const bool close = EditDistance(lowered, Lower(name)) <= kSuggestionDistance ||
                       Lower(name).rfind(lowered, 0) == 0;
    bool named = false;
    for (const Suggestion& suggestion : kSuggestFor) {
      named = named || (suggestion.Command == name && suggestion.Word == lowered);
    }
    if (close || named) out.push_back(name);
  }
  return out;
}

// The deepest command the parser selected (the root when none).
CLI::App* SelectedCommand(CLI::App* app) {
  while (true) {
    const auto selected = app->get_subcommands();
    if (selected.empty()) return app;
    app = selected.front();
  }
}

// The option typed as `name` ("--name" or "-n"), looked up in `command` and
// the commands above it; none when it is unknown.
const CLI::Option* FindOption(const CLI::App& command, const std::string& name) {
  for (const CLI::App* app = &command; app != nullptr; app = app->get_parent()) {
    if (const CLI::Option* option = app->get_option_no_throw(name)) return option;
  }
  return nullptr;
}

// Whether the option typed as `name` takes a value. An unknown option is
// taken to take one, so that its value is not mistaken for a command word;
// the parser reports it later anyway.
bool TakesValue(const CLI::App& command, const std::string& name) {
  const CLI::Option* option = FindOption(command, name);
  return option == nullptr || option->get_items_expected_max() > 0;
}

// Whether the option word `word` takes the next word as its value: "--name"
// or "-n" without a sign, of an option that takes a value. A bundle such as
// "-abc" takes none.
bool ValueFollows(const CLI::App& command, const std::string& word) {
  const bool single = word[1] == '-' || word.size() == 2;
  return single && word.find('=') == std::string::npos && TakesValue(command, word);
}

// The subcommand of `command` named `name`, if there is one.
const CLI::App* FindSubcommand(const CLI::App& command, const std::string& name) {
  const auto subs = command.get_subcommands([&name](const CLI::App* s) { return s->get_name() == name; });
  return subs.empty() ? nullptr : subs.front();
}

// The topic of `kelpctl help WORDS...`: the deepest command the leading
// words name, as the command itself would be found. Options and their values
// are not part of the topic (a secret given with one is not repeated), and
// words after the command are ignored as the command ignores them; only a
// first word that names no command leaves no topic.
struct HelpTopic {
  const CLI::App* Command = nullptr;  // none: unknown topic
  std::vector<std::string> Words;  // the words naming it; all but the options when unknown
};

HelpTopic FindHelpTopic(const CLI::App& root, const std::vector<std::string>& words) {
  const CLI::App* command = &root;
  std::vector<std::string> topic;
  bool known = true;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() > 1 && word[0] == '-') {
      if (ValueFollows(*command, word)) ++i;
      continue;
    }
    if (known) {
      if (const CLI::App* sub = FindSubcommand(*command, word)) {
        command = sub;
      } else if (command != &root) {
        break;
      } else {
        known = false;
      }
    }
    topic.push_back(word);
  }
  return {known ? command : nullptr, std::move(topic)};
}

CLI::App* NewHelpCmd(CLI::App& root, const genericclioptions::IOStreams& streams) {
  CLI::App* cmd = AddCommand(root, "help", "Help about any command");
  // Every word after "help" names the command to describe, even when it is a
  // command name itself.
  cmd->prefix_command();
  cmd->fallthrough(false);
  cmd->callback([&root, cmd, streams] {
    const HelpTopic topic = FindHelpTopic(root, cmd->remaining());
    if (topic.Command == nullptr) {
      // No help to give is a failure, reported where failures go.
      util::cmd::CheckErr(Error(fmt::format(
          "Unknown help topic {}\n{}", Quote(fmt::format("{}", fmt::join(topic.Words, " "))), Usage(root))));
      return;
    }
    *streams.Out << Help(*topic.Command);
  });
  return cmd;
}

// The length of the longest long name, of an option known to `command` or
// the commands above it that takes a value, with which `name` starts and
// which is shorter than it; 0 when there is none.
std::size_t GluedValueAt(const CLI::App& command, std::string_view name) {
  std::size_t longest = 0;
  for (const CLI::App* app = &command; app != nullptr; app = app->get_parent()) {
    for (const CLI::Option* option : app->get_options()) {
      if (option->get_items_expected_max() == 0) continue;
      for (const std::string& lname : option->get_lnames()) {
        if (lname.size() > longest && lname.size() < name.size() && name.starts_with(lname)) {
          longest = lname.size();
        }
      }
    }
  }
  return longest;
}

// An option word as messages show it: up to its "=" when a name stands
// before it, and up to the name of an option that takes a value when the
// word starts with one, so that the value of a mistyped
// "--access-key-secret=..." or "--access-key-secret..." (the sign left out)
// ends up neither on the screen nor in a log. Flags are not cut at: they
// take no value that could be glued to them ("--dryrun" is shown whole).
std::string ShownOption(const CLI::App& command, const std::string& arg) {
  const std::size_t equals = arg.find('=');
  const std::size_t nameStart = arg.find_first_not_of('-');
  std::string shown = equals != std::string::npos && nameStart < equals ? arg.substr(0, equals) : arg;
  if (nameStart >= shown.size()) return shown;
  if (const std::size_t glued = GluedValueAt(command, std::string_view(shown).substr(nameStart))) {
    shown.resize(nameStart + glued);
  }
  return shown;
}

// Why an option word is malformed, or "" when it is not. The parser takes
// none of these for an option (nor "-5", which it reads as a number), and
// would hand them to the command as arguments: "---dry" must not run the
// command for real.
std::string MalformedOption(const CLI::App& command, const std::string& arg) {
  const std::string name = ShownOption(command, arg);
  if (arg[1] == '-') {
    if (arg.size() > 2 && (arg[2] == '-' || arg[2] == '=')) return "bad flag syntax: " + name;
    if (arg.size() > 2 && !CLI::detail::valid_first_char(arg[2])) {
      return "unknown flag: " + name;
    }
    return "";
  }
  if (std::isdigit(static_cast<unsigned char>(arg[1])) != 0 || !CLI::detail::valid_first_char(arg[1])) {
    return fmt::format("unknown shorthand flag: '{}' in {}", arg[1], name);
  }
  return "";
}

// Orders the arguments as the parser needs them: the words that name
// commands, then the options with their values, then the other arguments.
// The parser reads an option in the command where it stands, but an option
// belongs to the command that is run wherever it stands on the line:
// `kelpctl --kubeconfig K cluster validate` must set the cluster command's own
// --kubeconfig, not the global option it shadows, and `kelpctl -o wide list`
// must reach list's -o. Command words end at the first word that names no
// command. After "--" every word is an argument; the "--" is kept and put
// before the arguments, where the parser still honours it. An option written
// "--name=" with nothing after the sign is split into the option and an
// empty value, which the parser would otherwise take as a missing value, and
// a short option written "-n=value" into the option and its value
// ("-f=false" of a flag becomes "--force=false"). An option that needs a
// value and ends the line stays last, so that the parser finds its value
// missing instead of taking an argument for it. The help command keeps its
// words as typed: they are topics.
struct OrderedLine {
  std::vector<std::string> Words;
  const CLI::App* Command = nullptr;  // the command the words name
  std::string BadOption;              // why the first malformed option word is wrong
  std::optional<std::string> UnknownCommand;  // a word after "kelpctl" that names no command ("" too)
};

// An option word with "=" as the parser should see it: "--name=" and
// "-n=value" of an option that takes a value become the option and its
// value (the parser would take the first for a missing value and keep the
// sign in the second), and "-f=false" of a flag becomes "--force=false" (the
// parser knows the sign only after the long name).
std::vector<std::string> SplitAtSign(const CLI::App& command, const std::string& arg, std::size_t sign) {
  const bool shortName = sign == 2 && arg[1] != '-';
  const CLI::Option* option = FindOption(command, arg.substr(0, sign));
  if (option == nullptr) return {arg};
  if ((sign + 1 == arg.size() || shortName) && option->get_items_expected_max() > 0) {
    return {arg.substr(0, sign), arg.substr(sign + 1)};
  }
  if (shortName && !option->get_lnames().empty()) {
    return {"--" + option->get_lnames().front() + arg.substr(sign)};
  }
  return {arg};
}

// The truth value written after the "=" of a flag: the parser's words for
// true and false, or a whole integer (above zero is true); none for
// anything else.
std::optional<bool> FlagValue(std::string value) {
  std::ranges::transform(value, value.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::string_view kTrue[] = {"true", "on", "yes", "enable", "t", "y", "+"};
  static constexpr std::string_view kFalse[] = {"false", "off", "no", "disable", "f", "n", "-"};
  if (std::ranges::find(kTrue, value) != std::end(kTrue)) return true;
  if (std::ranges::find(kFalse, value) != std::end(kFalse)) return false;
  const bool negative = value.starts_with('-');
  const std::size_t digits = negative || value.starts_with('+') ? 1 : 0;
  if (value.size() == digits || value.find_first_not_of("0123456789", digits) != std::string::npos) {
    return std::nullopt;
  }
  return !negative && value.find_first_not_of('0', digits) != std::string::npos;
}

// Why the value written after the "=" of a flag cannot be read, or "" when
// it can (see FlagValue). The parser itself reads an integer from the front
// of any text, so --dry=0x1 or --dry=0.9 would read as false and run the
// command for real.
std::string BadFlagValue(const CLI::App& command, const std::string& arg, std::size_t sign) {
  const CLI::Option* option = FindOption(command, arg.substr(0, sign));
  if (option == nullptr || option->get_items_expected_max() > 0) return "";
  const std::string typed = arg.substr(sign + 1);
  if (FlagValue(typed)) return "";
  return fmt::format("Could not convert: {} = {}", option->get_name(), typed);
}

// Whether the option typed as `name` is the help flag.
bool IsHelpFlag(const CLI::App& command, const std::string& name) {
  const CLI::Option* option = FindOption(command, name);
  for (const CLI::App* app = &command; option != nullptr && app != nullptr; app = app->get_parent()) {
    if (option == app->get_help_ptr()) return true;
  }
  return false;
}

// Whether the help flag, written as `arg` with a value after the "=" at
// `sign`, asks for help: true asks, false does not. The parser would ask
// for help whenever the flag is there, whatever its value. A value that is
// neither is kept as the line's first bad option.
bool AsksForHelp(OrderedLine& line, const CLI::App& command, const std::string& arg, std::size_t sign) {
  const std::optional<bool> value = FlagValue(arg.substr(sign + 1));
  if (!value && line.BadOption.empty()) line.BadOption = BadFlagValue(command, arg, sign);
  return value.value_or(false);
}

// The line of the help command: its words are topics and stay as typed; a
// "--" after the help command only ends the options. What was found wrong
// before the help command is kept.
OrderedLine HelpLine(OrderedLine line, const std::vector<std::string>& args, std::size_t helpAt,
                     const CLI::App* help) {
  line.Words.clear();
  bool ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (i > helpAt && !ended && arg == "--") {
      ended = true;
      continue;
    }
    // The help flag with a value, on either side of the help command: as on
    // any other line, false asks for nothing and true for help.
    const std::size_t sign = arg.find('=');
    if (!ended && arg.size() > 1 && arg[0] == '-' && sign != std::string::npos &&
        IsHelpFlag(*help, arg.substr(0, sign))) {
      if (AsksForHelp(line, *help, arg, sign)) line.Words.push_back("--help");
      continue;
    }
    line.Words.push_back(arg);
  }
  line.Command = help;
  return line;
}

OrderedLine CommandWordsFirst(const CLI::App& root, const std::vector<std::string>& args) {
  OrderedLine line;
  std::vector<std::string>& words = line.Words;
  std::vector<std::string> options;
  std::vector<std::string> arguments;
  std::optional<std::string> lastOption;  // needs a value but ends the line
  const CLI::App* command = &root;
  bool seeking = true;
  std::size_t i = 0;
  for (; i < args.size() && args[i] != "--"; ++i) {
    const std::string& arg = args[i];
    if (arg.size() > 1 && arg[0] == '-') {
      if (line.BadOption.empty()) line.BadOption = MalformedOption(*command, arg);
      if (const std::size_t sign = arg.find('='); sign != std::string::npos) {
        if (line.BadOption.empty()) line.BadOption = BadFlagValue(*command, arg, sign);
        if (IsHelpFlag(*command, arg.substr(0, sign))) {
          if (AsksForHelp(line, *command, arg, sign)) options.push_back("--help");
          continue;
        }
        std::ranges::move(SplitAtSign(*command, arg, sign), std::back_inserter(options));
      } else if (!ValueFollows(*command, arg)) {
        options.push_back(arg);
      } else if (i + 1 < args.size()) {
        // "--name value" and "-n value".
        options.push_back(arg);
        options.push_back(args[++i]);
      } else {
        lastOption = arg;
      }
      continue;
    }
    if (seeking) {
      if (const CLI::App* sub = FindSubcommand(*command, arg)) {
        if (sub->get_prefix_command()) return HelpLine(std::move(line), args, i, sub);
        command = sub;
        words.push_back(arg);
        continue;
      }
      if (command == &root) line.UnknownCommand = arg;
      seeking = false;
    }
    arguments.push_back(arg);
  }
  words.insert(words.end(), options.begin(), options.end());
  if (i < args.size()) {
    words.push_back("--");
    arguments.insert(arguments.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  }
  words.insert(words.end(), arguments.begin(), arguments.end());
  if (lastOption) words.push_back(*lastOption);
  line.Command = command;
  return line;
}

// Whether a command only groups others (the root, cluster, addon): it has
// subcommands that are listed in its help.
bool GroupsOthers(const CLI::App& command) {
  return !command.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); }).empty();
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

void AcceptArgs(CLI::App& command, std::vector<std::string>* args) {
  if (args == nullptr) {
    auto sink = std::make_shared<std::vector<std::string>>();
    command.add_option("args", *sink)->group("")->each([sink](const std::string&) {});
    return;
  }
  command.add_option("args", *args)->group("");
}

CLI::App* AddCommand(CLI::App& parent, const std::string& use, const std::string& shortDescription) {
  CLI::App* cmd = parent.add_subcommand(use, shortDescription);
  cmd->set_help_flag("-h,--help", "help for " + use);
  return cmd;
}

KelpctlCommand::KelpctlCommand(std::unique_ptr<genericclioptions::ConfigFlags> flags,
                               const genericclioptions::IOStreams& streams)
    : m_flags(std::move(flags)), m_streams(streams), m_app(std::make_unique<CLI::App>("", "kelpctl")) {
  CLI::App& root = *m_app;
  InstallHelpFormatter(root);
  root.set_help_flag("-h,--help", "help for kelpctl");
  root.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  root.fallthrough();
  m_flags->AddFlags(root);
  m_factory = genericclioptions::NewFactory(*m_flags);

  const CommandContext ctx{m_factory.get(), m_flags.get(), m_streams};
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
  for (const CLI::App* app = SelectedCommand(m_app.get()); extras.empty() && app != nullptr;
       app = app->get_parent()) {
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
  std::string message = fmt::format("unknown command {} for {}", Quote(word), Quote(CommandPath(selected)));
  const auto suggestions = SuggestionsFor(selected, word);
  if (!suggestions.empty()) {
    message += "\n\nDid you mean this?\n";
    for (const auto& suggestion : suggestions) message += "\t" + suggestion + "\n";
  }
  *m_streams.ErrOut << "Error: " << message << "\n"
                    << fmt::format("Run '{} --help' for usage.\n", CommandPath(selected));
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
  // A parent may start the program with SIGCHLD ignored, which the program
  // inherits; the kernel then reaps kubectl by itself and waiting for it
  // fails although it succeeded.
  std::signal(SIGCHLD, SIG_DFL);
  util::cmd::IgnoreBrokenPipes();
  std::ios::sync_with_stdio(false);
  auto command = NewDefaultKelpctlCommand();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int code = command->Execute(args);
  std::cout.flush();
  // Commands that print without checking each write (help, version, the
  // starter configuration, dry-run printouts, ...) must not end with success
  // when standard output could not take their text, say on a full disk.
  if (code == 0 && !std::cout) {
    std::cerr << "failed to write output\n";
    code = util::cmd::kErrorExitCode;
  }
  std::cerr.flush();
  return code;
}

}  // namespace kelp::cmd
