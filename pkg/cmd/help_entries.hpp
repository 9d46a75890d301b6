#pragma once

// What help shows for a command, as data: its usage lines, its flags and
// the commands listed below it. The help text and the manual pages are both
// made from these, so the two cannot tell different stories.

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kelp::cmd {

// One flag as help lists it.
struct FlagHelp {
  std::string Short;     // one letter, or empty
  std::string Long;      // the long name without "--"
  bool TakesValue = false;
  std::string Usage;     // the help text
};

// The flags of a command: its own, and those inherited from the commands
// above it that no closer flag of the same name shadows (the help flag is
// never inherited). Each list is sorted by long name.
struct CommandFlags {
  std::vector<FlagHelp> Local;
  std::vector<FlagHelp> Inherited;
};
CommandFlags FlagsOf(const CLI::App& command);

// The usage lines of a command without indentation: "kelpctl delete ID
// [flags]" when it runs something (what follows the path is given with its
// arguments, see AcceptArgs), "kelpctl cluster [command]" when it groups
// others.
std::vector<std::string> UsageLines(const CLI::App& command);

}  // namespace kelp::cmd
