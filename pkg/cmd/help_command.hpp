#pragma once

#include "pkg/genericclioptions/io_streams.hpp"

#include <string>

namespace CLI {
class App;
}

namespace kelp::cmd {

// The "help" command: `kelpctl help WORDS...` shows the help of the command
// the words name, or fails with "Unknown help topic" and the root's usage.
CLI::App* NewHelpCmd(CLI::App& root, const genericclioptions::IOStreams& streams);

// What is shown for a word after `selected` that names none of its
// commands: the error, the commands it may have meant (names close to the
// word, and commands suggested for it such as list and describe for "get"),
// and where to find the usage.
std::string UnknownCommandMessage(const CLI::App& selected, const std::string& word);

}  // namespace kelp::cmd
