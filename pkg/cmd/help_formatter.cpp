#include "pkg/cmd/help_formatter.hpp"

#include "pkg/cmd/command_tree.hpp"
#include "pkg/cmd/help_entries.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace kelp::cmd {
namespace {

// The name column never gets narrower than this: "setup" is padded from 5 to 11 characters before
// its description.
constexpr std::size_t kMinNamePadding = 11;

// Flag lines aligned like pflag: the usage column starts three spaces after
// the longest "-x, --name type" part. No line feed after the last line.
std::string FormatFlags(const std::vector<FlagHelp>& flags) {
  std::vector<std::string> lefts;
  std::size_t width = 0;
  for (const FlagHelp& flag : flags) {
    std::string left = flag.Short.empty() ? fmt::format("      --{}", flag.Long)
                                          : fmt::format("  -{}, --{}", flag.Short, flag.Long);
    if (flag.TakesValue) left += " string";
    width = std::max(width, left.size());
    lefts.push_back(std::move(left));
  }
  std::string out;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (!out.empty()) out.push_back('\n');
    out += lefts[i];
    out.append(width - lefts[i].size() + 3, ' ');
    out += flags[i].Usage;
  }
  return out;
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
  std::string out = "Usage:";
  for (const std::string& line : UsageLines(command)) out += "\n  " + line;

  const std::string example = command.get_footer();
  if (!example.empty()) out += "\n\nExamples:\n" + example;

  const auto subs = VisibleSubcommands(command);
  if (!subs.empty()) {
    std::size_t padding = kMinNamePadding;
    for (const CLI::App* sub : subs) padding = std::max(padding, sub->get_name().size());
    out += "\n\nAvailable Commands:";
    for (const CLI::App* sub : subs) {
      out += fmt::format("\n  {:<{}} {}", sub->get_name(), padding, sub->get_description());
    }
  }

  const CommandFlags flags = FlagsOf(command);
  if (!flags.Local.empty()) out += "\n\nFlags:\n" + FormatFlags(flags.Local);
  if (!flags.Inherited.empty()) out += "\n\nGlobal Flags:\n" + FormatFlags(flags.Inherited);
  if (!subs.empty()) {
    out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.",
                       CommandPath(command));
  }
  out.push_back('\n');
  return out;
}

std::string Help(const CLI::App& command) {
  std::string out;
  const std::string& description = command.get_description();
  if (!description.empty()) {
    // Trailing blanks are dropped so that one empty line separates the description from the usage.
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
  // The name and the mode are ignored, so the normal and the expanded help of CLI11 give the same
  // text.
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override { return Help(*app); }
};

}  // namespace

void InstallHelpFormatter(CLI::App& root) { root.formatter(std::make_shared<KubectlStyleFormatter>()); }

}  // namespace kelp::cmd
