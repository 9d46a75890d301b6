#pragma once

#include <string>
#include <vector>

namespace kelp::cmd::testing {

// What one run of the root command produced. Out and Err hold what the
// program writes to standard output and standard error, whether through the
// command's streams or the process's own.
struct CommandResult {
  std::string Out;
  std::string Err;
  int Code = 0;
};

// Runs the real root command with `args` (without the program name) and
// `input` as standard input, capturing output and the exit code in-process.
CommandResult RunCommand(const std::vector<std::string>& args, const std::string& input = "");

}  // namespace kelp::cmd::testing
