#include "pkg/util/atomic_file.hpp"

#include "pkg/util/remove_on_signal.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelp::util {
namespace {

// The process's file-creation mask. It can only be read by setting it, so
// it is set back at once; the program creates files from one thread.
mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

constexpr char kTempLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempSuffixLength = 6;

// A fresh temporary name for `name`: "<name>.tmp-XXXXXX" with a random
// suffix of kTempLetters. Fails with "<failing>: <reason>".
Expected<std::string> TempName(const std::string& name, const std::string& failing) {
  unsigned char random[kTempSuffixLength];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    return MakeError(SystemErrorText(failing, errno));
  }
  std::string candidate = name + std::string(kTempInfix);
  for (unsigned char byte : random) candidate += kTempLetters[byte % (sizeof kTempLetters - 1)];
  return candidate;
}

// The temporary file, made in the target's directory and removed unless
// Release() is called after its rename, also when a signal ends the process
// while it has a name. Where the file system allows, it is made without a
// name (O_TMPFILE) and is given one only once its content is complete and
// on disk, just before the rename: a process killed while writing then
// leaves nothing behind, where a named copy of the secrets it holds would
// stay.
class TempFile {
 public:
  explicit TempFile(const Directory& dir) : m_dir(dir) {}
  ~TempFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_name.empty()) ::unlinkat(m_dir.Fd(), m_name.c_str(), 0);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the file, readable and writable by its owner only until `mode`
  // is applied; named "<name>.tmp-XXXXXX" when it cannot be unnamed or
  // `unnamed` is not set.
  Status Create(const std::string& name, const std::string& target, mode_t mode, bool unnamed) {
    if (unnamed) m_fd = ::openat(m_dir.Fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0) KELP_TRY(CreateNamed(name, target));
    if (::fchmod(m_fd, mode) != 0) {
      return MakeError(SystemErrorText("chmod " + target, errno));
    }
    return {};
  }
  int Fd() const { return m_fd; }
  bool Unnamed() const { return m_name.empty(); }
  const std::string& Name() const { return m_name; }

  // Gives an unnamed file its temporary name, which the rename then moves
  // onto the target (a link cannot replace a file). The file's descriptor
  // stays open until then.
  Status Link(const std::string& name, const std::string& target) {
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    return MakeNamed(name, "link " + target, [&](const std::string& candidate) {
      // Linking the descriptor itself needs a privilege; its /proc entry
      // does not.
      const bool linked =
          ::linkat(m_fd, "", m_dir.Fd(), candidate.c_str(), AT_EMPTY_PATH) == 0 ||
          ::linkat(AT_FDCWD, self.c_str(), m_dir.Fd(), candidate.c_str(), AT_SYMLINK_FOLLOW) == 0;
      return linked ? 0 : errno;
    });
  }

  Status Close(const std::string& target) {
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) return MakeError(SystemErrorText("close " + target, errno));
    return {};
  }
  void Release() {
    m_name.clear();
    m_removeOnSignal.reset();
  }

 private:
  Status CreateNamed(const std::string& name, const std::string& target) {
    return MakeNamed(name, "open " + target, [&](const std::string& candidate) {
      m_fd =
          ::openat(m_dir.Fd(), candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      return m_fd >= 0 ? 0 : errno;
    });
  }

  // Gives the file a fresh temporary name through `make`, which returns 0 or
  // the error number of its failure, until one is not taken yet. Each name
  // is guarded before it exists, so that no signal can come between its
  // creation and the guard; a random name is all but never taken already,
  // and when it is, its guard is dropped at once. Failures are
  // "<failing>: <reason>".
  template <class Make>
  Status MakeNamed(const std::string& name, const std::string& failing, Make make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      KELP_TRY_ASSIGN(std::string candidate, TempName(name, failing));
      m_removeOnSignal.emplace(m_dir.Fd(), candidate);
      const int err = make(candidate);
      if (err == 0) {
        m_name = std::move(candidate);
        return {};
      }
      m_removeOnSignal.reset();
      if (err != EEXIST) return MakeError(SystemErrorText(failing, err));
    }
    return MakeError(SystemErrorText(failing, EEXIST));
  }

  const Directory& m_dir;
  std::string m_name;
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

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Expected<FilePlace> ResolveFile(const std::string& path) {
  // Failures name the file as given; refused links name the link.
  const std::string failing = "open " + path;
  FilePlace place;
  place.Path = path;
  place.Name = BaseOf(path);
  KELP_TRY_ASSIGN(place.Dir, OpenDirectory(DirectoryOf(path), false, failing));
  for (int hops = 0; hops < 40; ++hops) {
    std::optional<std::string> target;
    KELP_TRY_ASSIGN(target, ReadTrustedLink(place.Dir, place.Name, place.Path, failing));
    if (!target) return place;
    // A target ending in "/" names a directory, which is no file to read
    // or write; it is only looked at to say why.
    if (target->ends_with('/')) {
      const int fd = ::openat(place.Dir.Fd(), target->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      const int err = fd >= 0 ? EISDIR : errno;
      if (fd >= 0) ::close(fd);
      return MakeError(SystemErrorText(failing, err));
    }
    // A relative target starts in the link's directory.
    const std::string linkDir = place.Path.find('/') != std::string::npos ? DirectoryOf(place.Path) : "";
    place.Path = target->starts_with('/') ? *target : ShownPath(linkDir, *target);
    KELP_TRY_ASSIGN(place.Dir, OpenDirectory(DirectoryOf(*target), false, failing, &place.Dir, linkDir));
    place.Name = BaseOf(*target);
  }
  return MakeError(SystemErrorText(failing, ELOOP));
}

namespace {

// The atomic write itself; its errors are sorted into steps by the caller.
// `linkFailed` tells that an unnamed file could not be given a name.
Status WriteThroughTempFile(TempFile& temp, const Directory& dir, const std::string& name,
                            const std::string& path, std::string_view data, bool& linkFailed) {
  KELP_TRY(WriteAll(temp.Fd(), data, path));
  if (::fsync(temp.Fd()) != 0) {
    return MakeError(SystemErrorText("sync " + path, errno));
  }
  if (temp.Unnamed()) {
    Status linked = temp.Link(name, path);
    linkFailed = !linked;
    KELP_TRY(linked);
  }
  KELP_TRY(temp.Close(path));
  if (::renameat(dir.Fd(), temp.Name().c_str(), dir.Fd(), name.c_str()) != 0) {
    return MakeError(SystemErrorText("rename " + path, errno));
  }
  temp.Release();
  // Make the rename itself durable; a failure here leaves a complete file.
  const int synced = ::openat(dir.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (synced >= 0) {
    ::fsync(synced);
    ::close(synced);
  }
  return {};
}

std::unexpected<Error> Failed(FileWriteFailure::Step at, const Error& error) {
  return MakeError(Error(std::make_shared<const FileWriteFailure>(at, error.Message())));
}

}  // namespace

namespace {

Status WriteAtomically(const Directory& dir, const std::string& name, const std::string& path,
                       std::string_view data, FileMode mode, bool unnamed) {
  mode_t bits = mode.ApplyUmask ? mode.Mode & ~CurrentUmask() : mode.Mode;
  struct stat st {};
  // A link at the name is replaced: it has no bits or owner to keep.
  const bool exists = (mode.KeepExisting || mode.KeepOwner) &&
                      ::fstatat(dir.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      !S_ISLNK(st.st_mode);
  if (mode.KeepExisting && exists) {
    bits = st.st_mode & 07777;
  }
  TempFile temp(dir);
  if (Status created = temp.Create(name, path, bits, unnamed); !created) {
    return Failed(FileWriteFailure::Step::Create, created.error());
  }
  if (mode.KeepOwner && exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    // Best effort: without the right to give the file away, the rewrite
    // belongs to this process's user, as any newly written file would.
    // Changing the owner may clear set-id bits, so the bits go on again.
    if (::fchown(temp.Fd(), st.st_uid, st.st_gid) == 0) ::fchmod(temp.Fd(), bits);
  }
  bool linkFailed = false;
  if (Status written = WriteThroughTempFile(temp, dir, name, path, data, linkFailed); !written) {
    // Without /proc (or the privilege to link a descriptor) an unnamed file
    // cannot be named: the content goes through a named one instead.
    if (linkFailed) return WriteAtomically(dir, name, path, data, mode, false);
    return Failed(FileWriteFailure::Step::Write, written.error());
  }
  return {};
}

}  // namespace

Status WriteFileAtomicallyIn(const Directory& dir, const std::string& name, const std::string& path,
                             std::string_view data, FileMode mode) {
  return WriteAtomically(dir, name, path, data, mode, true);
}

bool IsTempNameOf(std::string_view candidate, std::string_view name) {
  if (!candidate.starts_with(name)) return false;
  candidate.remove_prefix(name.size());
  if (!candidate.starts_with(kTempInfix)) return false;
  candidate.remove_prefix(kTempInfix.size());
  return candidate.size() == kTempSuffixLength &&
         candidate.find_first_not_of(std::string_view(kTempLetters, sizeof kTempLetters - 1)) ==
             std::string_view::npos;
}

void RemoveStaleTempFiles(const Directory& dir, const std::string& name) {
  const int listed = ::openat(dir.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  DIR* entries = ::fdopendir(listed);
  if (entries == nullptr) {
    ::close(listed);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(entries)) {
    if (IsTempNameOf(entry->d_name, name)) stale.emplace_back(entry->d_name);
  }
  ::closedir(entries);
  // Removed by name in the directory held open: a link among them is
  // removed itself, never followed; a directory of such a name stays.
  for (const std::string& file : stale) ::unlinkat(dir.Fd(), file.c_str(), 0);
}

}  // namespace kelp::util
