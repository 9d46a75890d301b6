#pragma once

#include "base/error.hpp"
#include "pkg/util/remove_on_signal.hpp"
#include "pkg/util/trusted_dir.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace kelp::genericclioptions {

// How long a command waits for another kelpctl that is rewriting the
// configuration file.
inline constexpr std::chrono::milliseconds kConfigLockTimeout{10000};

// An exclusive advisory lock (flock) on "<configPath>.lock", serialising
// every read-modify-write of the configuration file across processes.
// The lock file is created with 0600 and removed again when the lock is
// released, or when SIGINT, SIGTERM, SIGHUP or SIGXFSZ ends the process; a
// file left by a harder end (SIGKILL) does no harm. Move-only;
// the lock is released by the destructor.
class ConfigFileLock {
 public:
  // Waits up to `timeout` for the lock. Fails with the system error naming
  // the lock file when it cannot be created (for example a missing
  // directory), or with a time-out message naming it.
  static Expected<ConfigFileLock> Acquire(const std::string& configPath,
                                          std::chrono::milliseconds timeout = kConfigLockTimeout);

  ConfigFileLock(ConfigFileLock&& other) noexcept;
  ConfigFileLock& operator=(ConfigFileLock&& other) noexcept;
  ConfigFileLock(const ConfigFileLock&) = delete;
  ConfigFileLock& operator=(const ConfigFileLock&) = delete;
  ~ConfigFileLock();

  const std::string& Path() const { return m_path; }

 private:
  ConfigFileLock(std::string path, util::Directory dir, std::string name, int fd)
      : m_path(std::move(path)),
        m_dir(std::move(dir)),
        m_name(std::move(name)),
        m_fd(fd),
        m_removeOnSignal(std::make_unique<util::RemoveOnSignal>(m_dir.Fd(), m_name)) {}
  void Release();

  std::string m_path;
  util::Directory m_dir;  // where the lock file is, open
  std::string m_name;     // its name there
  int m_fd = -1;
  std::unique_ptr<util::RemoveOnSignal> m_removeOnSignal;
};

}  // namespace kelp::genericclioptions
