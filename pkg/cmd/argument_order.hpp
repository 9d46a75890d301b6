#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kelp::cmd {

// The argument list rewritten for the parser, and what was found wrong in it.
struct OrderedLine {
  std::vector<std::string> Words;
  const CLI::App* Command = nullptr;  // the command the words name
  std::string BadOption;              // why the first malformed option word is wrong
  std::optional<std::string> UnknownCommand;  // a word after "kelpctl" that names no command ("" too)
};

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
OrderedLine CommandWordsFirst(const CLI::App& root, const std::vector<std::string>& args);

// Whether the option word `word` takes the next word as its value: "--name"
// or "-n" without a sign, of an option that takes a value. A bundle such as
// "-abc" takes none.
bool ValueFollows(const CLI::App& command, const std::string& word);

// An option word as messages show it: up to its "=" when a name stands
// before it, and up to the name of an option of any command that takes a
// value when the word starts with one, so that the value of a mistyped
// "--access-key-secret=..." or "--access-key-secret..." (the sign left out)
// ends up neither on the screen nor in a log. Flags are not cut at: they
// take no value that could be glued to them ("--dryrun" is shown whole).
std::string ShownOption(const CLI::App& command, const std::string& arg);

}  // namespace kelp::cmd
