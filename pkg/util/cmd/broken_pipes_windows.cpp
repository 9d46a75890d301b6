#include "pkg/util/cmd/broken_pipes.hpp"

#include <io.h>

#include <windows.h>

namespace kelp::util::cmd {

// Windows has no SIGPIPE: a write to a pipe whose reader went away fails
// with ERROR_NO_DATA (EPIPE in the C runtime) and the program goes on.
void IgnoreBrokenPipes() {}

bool StartedIgnoringBrokenPipes() { return false; }

// An empty write to a pipe tells whether it still has a reader without
// sending anything; files, consoles and the null device are never gone.
bool ReaderGone(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_PIPE) {
    return false;
  }
  DWORD written = 0;
  if (::WriteFile(handle, "", 0, &written, nullptr)) {
    return false;
  }
  const DWORD error = ::GetLastError();
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
}

}  // namespace kelp::util::cmd
