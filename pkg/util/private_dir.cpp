#include "pkg/util/private_dir.hpp"

#include "pkg/util/atomic_file.hpp"
#include "pkg/util/strings.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelp::util {
namespace {

constexpr mode_t kPrivateMode = 0700;

bool Missing(int dirFd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// Makes the directory `name` in `parent` with exactly 0700: mkdir narrows
// the mode by the umask, which may take the owner's own bits away too.
Status MakePrivate(const Directory& parent, const std::string& name, const std::string& shown) {
  if (::mkdirat(parent.Fd(), name.c_str(), kPrivateMode) != 0) {
    // Made meanwhile by another run: it is checked like any other.
    if (errno == EEXIST) return {};
    return MakeError(SystemErrorText("mkdir " + shown, errno));
  }
  if (::fchmodat(parent.Fd(), name.c_str(), kPrivateMode, 0) != 0) {
    return MakeError(SystemErrorText("chmod " + shown, errno));
  }
  return {};
}

// A directory of the chain: the effective user's own, and closed to group
// and others, so nobody else can add, remove or rename what lies in it.
Status CheckChainDirectory(const Directory& dir, const std::string& shown) {
  struct stat st {};
  if (::fstat(dir.Fd(), &st) != 0) return MakeError(SystemErrorText("stat " + shown, errno));
  if (st.st_uid != ::geteuid()) {
    return MakeError(
        fmt::format("{} belongs to another user (uid {}); kelpctl keeps the manifests kubectl "
                    "applies and deletes only in directories of its own: chown {} {}, or remove it",
                    shown, st.st_uid, ::geteuid(), shown));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return MakeError(
        fmt::format("{} can be written by group or others (mode {:04o}); kelpctl keeps the manifests "
                    "kubectl applies and deletes only in private directories: chmod 700 {}",
                    shown, st.st_mode & 07777, shown));
  }
  return {};
}

// The directory holding the chain's top: whoever may rename entries in it
// could swap the whole chain for one of their own after the check.
Status CheckHolder(const Directory& dir, const std::string& shown, const std::string& top) {
  struct stat st {};
  if (::fstat(dir.Fd(), &st) != 0) return MakeError(SystemErrorText("stat " + shown, errno));
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return MakeError(
        fmt::format("{} belongs to another user (uid {}), who could put a directory of their own in "
                    "place of {}: run kelpctl as that user, or with HOME set to a directory of "
                    "your own",
                    shown, st.st_uid, top));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return MakeError(
        fmt::format("{} can be written by group or others (mode {:04o}), who could put a directory of "
                    "their own in place of {}: chmod go-w {}",
                    shown, st.st_mode & 07777, top, shown));
  }
  return {};
}

}  // namespace

Expected<std::optional<Directory>> OpenPrivateDirectory(const std::string& top, const std::string& dir,
                                                        bool create, const std::string& failing) {
  std::string start = dir;
  std::string below;
  if (!top.empty() && top != "/" && dir.starts_with(top) &&
      (dir.size() == top.size() || dir[top.size()] == '/')) {
    start = top;
    below = dir.substr(top.size());
  }

  const std::string holderPath = DirectoryOf(start);
  struct stat st {};
  if (!create && ::stat(holderPath.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
  KELP_TRY_ASSIGN(Directory current, OpenDirectory(holderPath, create, failing));
  KELP_TRY(CheckHolder(current, holderPath, start));

  std::vector<std::string> names = {BaseOf(start)};
  for (const std::string_view part : Split(below, '/')) {
    if (!part.empty() && part != ".") names.emplace_back(part);
  }
  // A relative chain is named as given, without a leading "./".
  std::string shown = holderPath == "." ? "" : holderPath;
  for (const std::string& name : names) {
    const std::string here = ShownPath(shown, name);
    if (Missing(current.Fd(), name)) {
      if (!create) return std::nullopt;
      KELP_TRY(MakePrivate(current, name, here));
    }
    // The user's own links (and root's) are followed as OpenDirectory
    // follows them; what is checked is the directory reached.
    KELP_TRY_ASSIGN(Directory next, OpenDirectory(name, create, failing, &current, shown));
    KELP_TRY(CheckChainDirectory(next, here));
    current = std::move(next);
    shown = here;
  }
  return std::optional<Directory>(std::move(current));
}

Status CheckPrivateFile(const Directory& dir, const std::string& name, const std::string& path) {
  struct stat st {};
  if (::fstatat(dir.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return MakeError(SystemErrorText("stat " + path, errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return MakeError(fmt::format(
        "{} is not a regular file; kelpctl hands kubectl only manifests it wrote itself: remove it", path));
  }
  if (st.st_uid != ::geteuid()) {
    return MakeError(
        fmt::format("{} belongs to another user (uid {}); kelpctl hands kubectl only manifests it "
                    "wrote itself: remove it",
                    path, st.st_uid));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return MakeError(
        fmt::format("{} can be written by group or others (mode {:04o}); kelpctl hands kubectl only "
                    "manifests nobody else can change: chmod 600 {}",
                    path, st.st_mode & 07777, path));
  }
  return {};
}

}  // namespace kelp::util
