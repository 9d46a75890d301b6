#pragma once

#include "pkg/cmd/command.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace kelp::cmd::completion {

// The command printing the bash, zsh and fish completion scripts.
CLI::App* NewCompletionCmd(CLI::App& parent, const CommandContext& ctx);

// Name of the hidden entry point the scripts call.
inline constexpr const char* kCompleteCommand = "__complete";

// Writes the candidates for the last word of `words` (the words after the
// program name, the last one being the word under the cursor, possibly
// empty), one per line.
void Complete(const CLI::App& root, const std::vector<std::string>& words, std::ostream& out);

}  // namespace kelp::cmd::completion
