#include "pkg/cmd/help_entries.hpp"

#include "pkg/cmd/command_tree.hpp"
#include "pkg/cmd/help_formatter.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <set>

namespace kelp::cmd {
namespace {

bool IsHelpOption(const CLI::App& command, const CLI::Option* option) {
  return option == command.get_help_ptr();
}

std::string LongName(const CLI::Option* option) {
  const auto& names = option->get_lnames();
  return names.empty() ? std::string() : names.front();
}

std::vector<const CLI::Option*> NamedOptions(const CLI::App& command) {
  return command.get_options(
      [](const CLI::Option* option) { return option->nonpositional() && !option->get_lnames().empty(); });
}

FlagHelp MakeFlagHelp(const CLI::Option* option) {
  const auto& shorts = option->get_snames();
  return {shorts.empty() ? std::string() : shorts.front(), LongName(option),
          TakesValue(*option), option->get_description()};
}

void SortByName(std::vector<FlagHelp>& flags) {
  std::ranges::sort(flags, [](const FlagHelp& a, const FlagHelp& b) { return a.Long < b.Long; });
}

// What the usage line shows after the command's path: the text the
// command gave with its arguments (AcceptArgs), or "[flags]".
std::string UsageTail(const CLI::App& command) {
  for (const CLI::Option* option : command.get_options()) {
    if (!option->nonpositional() && !option->get_option_text().empty()) return option->get_option_text();
  }
  return "[flags]";
}

}  // namespace

CommandFlags FlagsOf(const CLI::App& command) {
  CommandFlags flags;
  std::set<std::string> seen;
  for (const CLI::Option* option : NamedOptions(command)) {
    flags.Local.push_back(MakeFlagHelp(option));
    seen.insert(LongName(option));
  }
  const std::vector<const CLI::App*> chain = CommandAndParents(command);
  for (auto parent = chain.begin() + 1; parent != chain.end(); ++parent) {
    for (const CLI::Option* option : NamedOptions(**parent)) {
      if (IsHelpOption(**parent, option)) continue;
      if (!seen.insert(LongName(option)).second) continue;
      flags.Inherited.push_back(MakeFlagHelp(option));
    }
  }
  SortByName(flags.Local);
  SortByName(flags.Inherited);
  return flags;
}

std::vector<std::string> UsageLines(const CLI::App& command) {
  const std::string path = CommandPath(command);
  const bool groups = !VisibleSubcommands(command).empty();
  std::vector<std::string> lines;
  // A command runs something when it has its own action or no subcommands.
  if (command.get_parent() == nullptr || !groups) {
    lines.push_back(path + " " + UsageTail(command));
  }
  if (groups) lines.push_back(path + " [command]");
  return lines;
}

}  // namespace kelp::cmd
