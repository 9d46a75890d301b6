#include "pkg/util/cmd/process_start.hpp"

#include "pkg/util/cmd/broken_pipes.hpp"

#include <csignal>

namespace kelp::util::cmd {

void PrepareProcess() {
  // A parent may start the program with SIGCHLD ignored, which the program
  // inherits; the kernel then reaps kubectl by itself and waiting for it
  // fails although it succeeded.
  std::signal(SIGCHLD, SIG_DFL);
  IgnoreBrokenPipes();
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace kelp::util::cmd
