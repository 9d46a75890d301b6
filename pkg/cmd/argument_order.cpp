#include "pkg/cmd/argument_order.hpp"

#include "pkg/cmd/command_tree.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>

namespace kelp::cmd {
namespace {

// Whether the option typed as `name` takes a value. An unknown option is
// taken to take one, so that its value is not mistaken for a command word;
// the parser reports it later anyway.
bool TakesValueAsTyped(const CLI::App& command, const std::string& name) {
  const CLI::Option* option = FindOption(command, name);
  return option == nullptr || TakesValue(*option);
}

// The length of the longest long name, of an option of `app` or of the
// commands below it that takes a value, with which `name` starts and which is
// shorter than it; 0 when there is none.
std::size_t LongestGluedName(const CLI::App& app, std::string_view name) {
  std::size_t longest = 0;
  for (const CLI::Option* option : app.get_options()) {
    if (!TakesValue(*option)) continue;
    for (const std::string& lname : option->get_lnames()) {
      if (lname.size() > longest && lname.size() < name.size() && name.starts_with(lname)) {
        longest = lname.size();
      }
    }
  }
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    longest = std::max(longest, LongestGluedName(*sub, name));
  }
  return longest;
}

// The whole tree is searched, not only the options `command` accepts: a
// secret typed after the wrong command (`list --bootstrap-token-secretS3CRET`)
// must stay off the screen as well.
std::size_t GluedValueAt(const CLI::App& command, std::string_view name) {
  return LongestGluedName(*CommandAndParents(command).back(), name);
}

}  // namespace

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

bool ValueFollows(const CLI::App& command, const std::string& word) {
  const bool single = word[1] == '-' || word.size() == 2;
  return single && word.find('=') == std::string::npos && TakesValueAsTyped(command, word);
}

namespace {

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

// An option word with "=" as the parser should see it: "--name=" and
// "-n=value" of an option that takes a value become the option and its
// value (the parser would take the first for a missing value and keep the
// sign in the second), and "-f=false" of a flag becomes "--force=false" (the
// parser knows the sign only after the long name).
std::vector<std::string> SplitAtSign(const CLI::App& command, const std::string& arg, std::size_t sign) {
  const bool shortName = sign == 2 && arg[1] != '-';
  const CLI::Option* option = FindOption(command, arg.substr(0, sign));
  if (option == nullptr) return {arg};
  if ((sign + 1 == arg.size() || shortName) && TakesValue(*option)) {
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
  if (option == nullptr || TakesValue(*option)) return "";
  const std::string typed = arg.substr(sign + 1);
  if (FlagValue(typed)) return "";
  return fmt::format("Could not convert: {} = {}", option->get_name(), typed);
}

// Whether the option typed as `name` is the help flag.
bool IsHelpFlag(const CLI::App& command, const std::string& name) {
  const CLI::Option* option = FindOption(command, name);
  if (option == nullptr) return false;
  for (const CLI::App* app : CommandAndParents(command)) {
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

}  // namespace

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

}  // namespace kelp::cmd
