#include "pkg/util/cmd/broken_pipes.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace kelp::util::cmd {
namespace {

bool g_startedIgnoring = false;

}  // namespace

void IgnoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  struct sigaction before {};
  if (::sigaction(SIGPIPE, &ignore, &before) == 0) g_startedIgnoring = before.sa_handler == SIG_IGN;
}

bool StartedIgnoringBrokenPipes() { return g_startedIgnoring; }

bool ReaderGone(int fd) {
  // A pipe without readers polls as an error; a file, a terminal or a pipe
  // that is merely full does not.
  pollfd probe{fd, POLLOUT, 0};
  return ::poll(&probe, 1, 0) == 1 && (probe.revents & POLLERR) != 0;
}

}  // namespace kelp::util::cmd
