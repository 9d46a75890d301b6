#include "pkg/util/atomic_file.hpp"

#include "pkg/util/remove_on_signal.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelp::util {
namespace {

// Follows a chain of symbolic links to the file that is really written;
// each link on the way must be trusted.
Expected<std::string> ResolveTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    KELP_TRY(CheckNoForeignLinks(current));
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return current;
    }
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size() - 1);
    if (n < 0) {
      return MakeError(SystemErrorText("readlink " + current, errno));
    }
    std::string target(buffer.data(), static_cast<std::size_t>(n));
    if (!target.empty() && target.front() != '/') {
      const auto slash = current.rfind('/');
      target = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
    }
    current = target;
  }
  return MakeError(SystemErrorText("open " + path, ELOOP));
}

// The process's file-creation mask. It can only be read by setting it, so
// it is set back at once; the program creates files from one thread.
mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The temporary file, removed unless Release() is called after its rename,
// also when a signal ends the process while it exists.
class TempFile {
 public:
  ~TempFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }
  Status Create(const std::string& target, mode_t mode) {
    m_path = target + ".tmp-XXXXXX";
    m_fd = ::mkostemp(m_path.data(), O_CLOEXEC);
    if (m_fd < 0) {
      const int err = errno;
      m_path.clear();
      return MakeError(SystemErrorText("open " + target, err));
    }
    m_removeOnSignal.emplace(m_path);
    if (::fchmod(m_fd, mode) != 0) {
      return MakeError(SystemErrorText("chmod " + target, errno));
    }
    return {};
  }
  int Fd() const { return m_fd; }
  const std::string& Path() const { return m_path; }
  Status Close(const std::string& target) {
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) return MakeError(SystemErrorText("close " + target, errno));
    return {};
  }
  void Release() {
    m_path.clear();
    m_removeOnSignal.reset();
  }

 private:
  std::string m_path;
  int m_fd = -1;
  std::optional<RemoveOnSignal> m_removeOnSignal;
};

Status WriteAll(int fd, std::string_view data, const std::string& target) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return MakeError(SystemErrorText("write " + target, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Status CheckNoForeignLinks(const std::string& path) {
  const uid_t self = ::geteuid();
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    struct stat st {};
    if (::lstat(part.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode) && st.st_uid != self && st.st_uid != 0) {
      return MakeError(
          fmt::format("{} is a symbolic link of another user (uid {}); kelpctl does not write "
                      "through it",
                      part, st.st_uid));
    }
    if (end == std::string::npos) return {};
  }
}

Status WriteFileAtomically(const std::string& path, std::string_view data, FileMode mode) {
  std::string target = path;
  if (mode.FollowLinks) {
    KELP_TRY_ASSIGN(target, ResolveTarget(path));
  } else {
    KELP_TRY(CheckNoForeignLinks(DirectoryOf(path)));
  }
  mode_t bits = mode.ApplyUmask ? mode.Mode & ~CurrentUmask() : mode.Mode;
  struct stat st {};
  const bool exists = (mode.KeepExisting || mode.KeepOwner) && ::stat(target.c_str(), &st) == 0;
  if (mode.KeepExisting && exists) {
    bits = st.st_mode & 07777;
  }
  TempFile temp;
  KELP_TRY(temp.Create(target, bits));
  if (mode.KeepOwner && exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    // Best effort: without the right to give the file away, the rewrite
    // belongs to this process's user, as any newly written file would.
    // Changing the owner may clear set-id bits, so the bits go on again.
    if (::fchown(temp.Fd(), st.st_uid, st.st_gid) == 0) ::fchmod(temp.Fd(), bits);
  }
  KELP_TRY(WriteAll(temp.Fd(), data, target));
  if (::fsync(temp.Fd()) != 0) {
    return MakeError(SystemErrorText("sync " + target, errno));
  }
  KELP_TRY(temp.Close(target));
  if (::rename(temp.Path().c_str(), target.c_str()) != 0) {
    return MakeError(SystemErrorText("rename " + target, errno));
  }
  temp.Release();
  // Make the rename itself durable; a failure here leaves a complete file.
  const int dir = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace kelp::util
