#pragma once

#include <string>

namespace CLI {
class App;
}

namespace kelp::cmd {

// Help and usage in the layout users of kubectl-style tools know: the short
// description, then Usage, Examples, Available Commands, Flags, Global Flags
// and a closing pointer to "--help". Usage() is the part from "Usage:" on,
// printed after command-line errors.
std::string Help(const CLI::App& command);
std::string Usage(const CLI::App& command);

// "kelpctl cluster setup" for the setup command.
std::string CommandPath(const CLI::App& command);

// Example text shown under "Examples:". Stored in the command's footer,
// which this formatter renders in that place.
void SetExample(CLI::App& command, const std::string& text);

// Installs the formatter on the root; subcommands created afterwards use it.
void InstallHelpFormatter(CLI::App& root);

}  // namespace kelp::cmd
