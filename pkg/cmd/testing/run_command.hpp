#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kelp::genericclioptions {
class Factory;
}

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

// The same with the commands reaching the configuration and the cloud
// through `factory` (a TestFactory, say) instead of the program's own.
CommandResult RunCommand(const std::vector<std::string>& args, genericclioptions::Factory& factory,
                         const std::string& input = "");

// The throw-away home directory of every test process that links this
// library: HOME points there before the first test runs, so that no command
// test reads or writes the real configuration.
const std::filesystem::path& TestHome();

}  // namespace kelp::cmd::testing
