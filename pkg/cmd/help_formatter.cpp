#include "pkg/cmd/help_formatter.hpp"

#include "pkg/cmd/command_tree.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

namespace kelp::cmd {
namespace {

constexpr std::size_t kMinNamePadding = 11;

bool IsHelpOption(const CLI::App& command, const CLI::Option* option) {
  return option == command.get_help_ptr();
}

bool HasVisibleSubcommands(const CLI::App& command) { return !VisibleSubcommands(command).empty(); }

// A command runs something when it has its own action or no subcommands.
bool IsRunnable(const CLI::App& command) {
  return command.get_parent() == nullptr || !HasVisibleSubcommands(command);
}

std::string LongName(const CLI::Option* option) {
  const auto& names = option->get_lnames();
  return names.empty() ? std::string() : names.front();
}

struct FlagLine {
  std::string Name;
  std::string Left;
  std::string Usage;
};

// Flag lines aligned like pflag: the usage column starts three spaces after
// the longest "-x, --name type" part. No line feed after the last line.
std::string FormatFlags(std::vector<FlagLine> lines) {
  std::sort(lines.begin(), lines.end(), [](const FlagLine& a, const FlagLine& b) { return a.Name < b.Name; });
  std::size_t width = 0;
  for (const auto& line : lines) width = std::max(width, line.Left.size());
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out.push_back('\n');
    out += line.Left;
    out.append(width - line.Left.size() + 3, ' ');
    out += line.Usage;
  }
  return out;
}

FlagLine MakeFlagLine(const CLI::App& owner, const CLI::Option* option) {
  FlagLine line;
  line.Name = LongName(option);
  const auto& shorts = option->get_snames();
  if (!shorts.empty()) {
    line.Left = fmt::format("  -{}, --{}", shorts.front(), line.Name);
  } else {
    line.Left = fmt::format("      --{}", line.Name);
  }
  if (TakesValue(*option)) {
    line.Left += " string";
  }
  line.Usage = IsHelpOption(owner, option) ? "help for " + owner.get_name() : option->get_description();
  return line;
}

std::vector<const CLI::Option*> NamedOptions(const CLI::App& command) {
  return command.get_options([](const CLI::Option* option) { return option->nonpositional() && !option->get_lnames().empty(); });
}

}  // namespace

std::string CommandPath(const CLI::App& command) {
  const std::vector<const CLI::App*> chain = CommandAndParents(command);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path.push_back(' ');
    path += (*it)->get_name();
  }
  return path;
}

std::string Usage(const CLI::App& command) {
  const std::string path = CommandPath(command);
  std::string out = "Usage:";
  if (IsRunnable(command)) out += fmt::format("\n  {} [flags]", path);
  if (HasVisibleSubcommands(command)) out += fmt::format("\n  {} [command]", path);

  const std::string example = command.get_footer();
  if (!example.empty()) out += "\n\nExamples:\n" + example;

  if (HasVisibleSubcommands(command)) {
    const auto subs = VisibleSubcommands(command);
    std::size_t padding = kMinNamePadding;
    for (const CLI::App* sub : subs) padding = std::max(padding, sub->get_name().size());
    out += "\n\nAvailable Commands:";
    for (const CLI::App* sub : subs) {
      out += fmt::format("\n  {:<{}} {}", sub->get_name(), padding, sub->get_description());
    }
  }

  // Local flags, then the flags inherited from the commands above, where a
  // closer command's flag shadows one of the same name further up.
  std::vector<FlagLine> local;
  std::set<std::string> seen;
  for (const CLI::Option* option : NamedOptions(command)) {
    local.push_back(MakeFlagLine(command, option));
    seen.insert(LongName(option));
  }
  std::vector<FlagLine> inherited;
  const std::vector<const CLI::App*> chain = CommandAndParents(command);
  for (auto parent = chain.begin() + 1; parent != chain.end(); ++parent) {
    for (const CLI::Option* option : NamedOptions(**parent)) {
      if (IsHelpOption(**parent, option)) continue;
      if (!seen.insert(LongName(option)).second) continue;
      inherited.push_back(MakeFlagLine(**parent, option));
    }
  }
  if (!local.empty()) out += "\n\nFlags:\n" + FormatFlags(std::move(local));
  if (!inherited.empty()) out += "\n\nGlobal Flags:\n" + FormatFlags(std::move(inherited));
  if (HasVisibleSubcommands(command)) {
    out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.", path);
  }
  out.push_back('\n');
  return out;
}

std::string Help(const CLI::App& command) {
  std::string out;
  const std::string& description = command.get_description();
  if (!description.empty()) {
    std::string trimmed = description;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\n')) trimmed.pop_back();
    out += trimmed + "\n\n";
  }
  return out + Usage(command);
}

void SetExample(CLI::App& command, const std::string& text) { command.footer(text); }

namespace {

class KubectlStyleFormatter final : public CLI::FormatterBase {
 public:
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override { return Help(*app); }
};

}  // namespace

void InstallHelpFormatter(CLI::App& root) { root.formatter(std::make_shared<KubectlStyleFormatter>()); }

}  // namespace kelp::cmd
