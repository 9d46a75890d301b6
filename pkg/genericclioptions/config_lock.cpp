#include "pkg/genericclioptions/config_lock.hpp"

#include "pkg/util/atomic_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kelp::genericclioptions {
namespace {

// True when `fd` is still the file linked at `path`. A holder removes the
// lock file before it lets go, so a waiter can end up locking a file that is
// no longer there; such a lock excludes nobody and must be taken again.
bool StillLinked(int fd, const util::Directory& dir, const std::string& name) {
  struct stat held {};
  struct stat linked {};
  return ::fstat(fd, &held) == 0 && ::fstatat(dir.Fd(), name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == linked.st_dev && held.st_ino == linked.st_ino;
}

}  // namespace

Expected<ConfigFileLock> ConfigFileLock::Acquire(const std::string& configPath, std::chrono::milliseconds timeout) {
  const std::string path = configPath + ".lock";
  // The lock file is created: not through another user's link, and never
  // through a link at its own name (which no kelpctl makes).
  const std::string name = util::BaseOf(path);
  KELP_TRY_ASSIGN(util::Directory dir, util::OpenDirectory(util::DirectoryOf(path), false, "open " + path));
  // Only for the message: O_NOFOLLOW below refuses any link at the name.
  KELP_TRY(util::ReadTrustedLink(dir, name, path, "open " + path));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::chrono::milliseconds pause{1};
  while (true) {
    const int fd = ::openat(dir.Fd(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return MakeError(SystemErrorText("open " + path, errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (StillLinked(fd, dir, name)) return ConfigFileLock(path, std::move(dir), name, fd);
      ::close(fd);
      continue;
    }
    const int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK && err != EINTR) {
      return MakeError(SystemErrorText("lock " + path, err));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return MakeError(fmt::format("timed out after {:g}s waiting for the lock {}: another kelpctl is changing "
                                   "the configuration file",
                                   std::chrono::duration<double>(timeout).count(), path));
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
}

ConfigFileLock::ConfigFileLock(ConfigFileLock&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_dir(std::move(other.m_dir)),
      m_name(std::move(other.m_name)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_removeOnSignal(std::move(other.m_removeOnSignal)) {}

ConfigFileLock& ConfigFileLock::operator=(ConfigFileLock&& other) noexcept {
  if (this != &other) {
    Release();
    m_path = std::move(other.m_path);
    m_dir = std::move(other.m_dir);
    m_name = std::move(other.m_name);
    m_fd = std::exchange(other.m_fd, -1);
    m_removeOnSignal = std::move(other.m_removeOnSignal);
  }
  return *this;
}

ConfigFileLock::~ConfigFileLock() { Release(); }

void ConfigFileLock::Release() {
  if (m_fd < 0) return;
  // Removed while still held, so that no one can lock this file after us
  // believing it guards the configuration (see StillLinked).
  // The signal guard goes first: once the name is unlinked, another process
  // may lock a new file of that name, which a late signal must not remove.
  // A signal before the unlink leaves at most a stale file, which flock
  // ignores.
  m_removeOnSignal.reset();
  ::unlinkat(m_dir.Fd(), m_name.c_str(), 0);
  ::close(m_fd);
  m_fd = -1;
}

}  // namespace kelp::genericclioptions
