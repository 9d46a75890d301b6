#include "pkg/cmd/help_command.hpp"

#include "base/quote.hpp"
#include "pkg/cmd/argument_order.hpp"
#include "pkg/cmd/command.hpp"
#include "pkg/cmd/command_tree.hpp"
#include "pkg/cmd/help_formatter.hpp"
#include "pkg/util/cmd/check_err.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <ostream>

namespace kelp::cmd {
namespace {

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
  for (const CLI::App* sub : VisibleSubcommands(command)) {
    const std::string& name = sub->get_name();
    // The help command is listed but never suggested.
    if (name == "help") continue;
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

}  // namespace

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

std::string UnknownCommandMessage(const CLI::App& selected, const std::string& word) {
  std::string message = fmt::format("unknown command {} for {}", Quote(word), Quote(CommandPath(selected)));
  const auto suggestions = SuggestionsFor(selected, word);
  if (!suggestions.empty()) {
    message += "\n\nDid you mean this?\n";
    for (const auto& suggestion : suggestions) message += "\t" + suggestion + "\n";
  }
  return fmt::format("Error: {}\nRun '{} --help' for usage.\n", message, CommandPath(selected));
}

}  // namespace kelp::cmd
