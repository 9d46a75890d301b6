#pragma once

#include <string>

namespace kelp::util {

// While it lives, the file at `path` is removed if SIGINT, SIGTERM, SIGHUP
// or SIGXFSZ ends the process, so that an interrupted write leaves no
// temporary copy behind (one may hold secrets) and no stale lock. Signals
// the process ignores or handles itself are left alone. Up to four paths
// can be held at once; a path beyond that, or one longer than PATH_MAX, is
// simply not removed. The program writes files from one thread. On Windows
// the same is done for Ctrl-C, Ctrl-Break and a closed console window
// (console control events); a file that is open there must have been
// opened with FILE_SHARE_DELETE to be removed.
class RemoveOnSignal {
 public:
  explicit RemoveOnSignal(const std::string& path);
  // The file `name` in the directory open as `dirFd`, which must stay open
  // while the guard lives; the name is then removed from that directory,
  // wherever its path may lead by then. Linux only.
  RemoveOnSignal(int dirFd, const std::string& name);
  ~RemoveOnSignal();
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

 private:
  int m_slot = -1;
};

}  // namespace kelp::util
