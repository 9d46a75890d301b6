#pragma once

#include "base/error.hpp"

#include <optional>
#include <string>

namespace kelp::util {

// An open directory (an O_PATH descriptor) in which files are made,
// replaced and removed by name with openat, renameat and unlinkat. Once
// open, it stays the directory that was checked: a part of its path swapped
// for a symbolic link afterwards cannot send a write elsewhere. Move-only;
// the descriptor is closed when it goes.
class Directory {
 public:
  Directory() = default;
  explicit Directory(int fd) : m_fd(fd) {}
  ~Directory();
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  int Fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

// Opens the directory `path` one part at a time: relative paths start at
// `base` (or the working directory when there is none), absolute ones at
// the root. Symbolic links on the way are followed only when they belong to
// the running user or to root: root working in a home another user controls
// (sudo keeping HOME) would otherwise write, with root's rights, wherever
// that user's links point. A link of another user ends the walk with
// "<link> is a symbolic link of another user (uid N); kelpctl does not write
// through it", naming the link as the walk reached it.
// With `create`, missing directories of the path as given are made (mode
// 0777 narrowed by the umask), as mkdir -p makes them: a link whose target is
// missing is "mkdir <link>: file exists", and failing to make one is
// "mkdir <dir>: <reason>". Any other failure
// is "<failing>: <reason>", where `failing` says what the caller was about
// to do ("open <file>"). Messages name directories as `path` gives them
// (starting at `baseShown` when it is relative) and, inside the target of a
// link, as the target names them.
Expected<Directory> OpenDirectory(const std::string& path, bool create, const std::string& failing,
                                  const Directory* base = nullptr, const std::string& baseShown = "");

// The target of the symbolic link `name` in `dir`, or nothing when `name`
// is missing or not a link. `shown` names the link in messages; a link of
// another user is refused as OpenDirectory refuses it, other failures are
// "<failing>: <reason>".
Expected<std::optional<std::string>> ReadTrustedLink(const Directory& dir, const std::string& name,
                                                     const std::string& shown, const std::string& failing);

// `dir`/`part` as messages show it: "/" is the root, and an empty `dir` is
// where a relative path starts.
std::string ShownPath(const std::string& dir, const std::string& part);

// The refusal of a link that belongs to another user.
Error ForeignLinkError(const std::string& link, unsigned uid);

}  // namespace kelp::util
