/*
 * Sets the process-wide SIGPIPE action to ignore and records whether it already was.
 */
#include "pkg/util/cmd/broken_pipes.hpp"

#include <signal.h>

namespace kelp::util::cmd {
namespace {

bool g_startedIgnoring = false;

}  // namespace

void IgnoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  struct sigaction before {};
  // Only a first call sees the starting state; a second would find the SIG_IGN set here.
  if (::sigaction(SIGPIPE, &ignore, &before) == 0) g_startedIgnoring = before.sa_handler == SIG_IGN;
}

bool StartedIgnoringBrokenPipes() { return g_startedIgnoring; }

}  // namespace kelp::util::cmd
