#pragma once

// Lookups over the command tree that the command line, help and completion
// all make: commands by name, options as typed, and the commands whose
// options a command also accepts.

#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kelp::cmd {

// `command` and the commands above it, closest first: the commands whose
// options `command` accepts.
std::vector<const CLI::App*> CommandAndParents(const CLI::App& command);

// The subcommand of `command` named `name`, if there is one.
const CLI::App* FindSubcommand(const CLI::App& command, std::string_view name);

// The subcommands listed in help (the hidden entry points have no group).
std::vector<const CLI::App*> VisibleSubcommands(const CLI::App& command);

// The option typed as `name` ("--name" or "-n"), looked up in `command` and
// the commands above it; none when it is unknown.
const CLI::Option* FindOption(const CLI::App& command, const std::string& name);

// Whether `option` takes a value (a flag takes none).
bool TakesValue(const CLI::Option& option);

// The deepest command the parser selected (the root when none).
CLI::App* SelectedCommand(CLI::App* app);

}  // namespace kelp::cmd
