#include "pkg/util/trusted_dir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelp::util {
namespace {

// As many links as the kernel follows in one path before it gives up.
constexpr int kMaxLinks = 40;

int OpenPathAt(int dirFd, const char* name) { return ::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); }

// A part of a path, not followed when it is a link. A directory is asked
// for first: only then does an automounted directory (a home on autofs, say)
// get mounted instead of showing its empty mount point.
int OpenPartAt(int dirFd, const char* name) {
  const int fd = ::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOTDIR) return fd;
  return OpenPathAt(dirFd, name);
}

// Whether a link may be followed: it belongs to the running user or root.
bool Trusted(const struct stat& link) { return link.st_uid == ::geteuid() || link.st_uid == 0; }

// The target of the link open at `link` (`st` is its status), read from
// that descriptor rather than by name, so that it is the link whose owner
// was checked. A link of another user is refused.
Expected<std::string> ReadCheckedLink(const Directory& link, const struct stat& st, const std::string& shown,
                                      const std::string& failing) {
  if (!Trusted(st)) return std::unexpected(ForeignLinkError(shown, st.st_uid));
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlinkat(link.Fd(), "", buffer.data(), buffer.size() - 1);
  if (n < 0) return MakeError(SystemErrorText(failing, errno));
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// A part of the path still to walk. After the parts of a link's target
// comes a marker that sets the shown name back to the link's, so that the
// parts after the link are named as they were given.
struct Part {
  std::string Name;
  std::optional<std::string> Restore;  // a marker: the shown name to return to
};

// `text` split at its slashes, empty parts and "." left out, put in front of
// the parts still to walk.
void PrependParts(std::deque<Part>& parts, const std::string& text) {
  std::vector<Part> split;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part != ".") split.push_back(Part{std::move(part), std::nullopt});
    start = end + 1;
  }
  parts.insert(parts.begin(), split.begin(), split.end());
}

}  // namespace

Directory::~Directory() {
  if (m_fd >= 0) ::close(m_fd);
}

Directory::Directory(Directory&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

std::string ShownPath(const std::string& dir, const std::string& part) {
  if (dir.empty()) return part;
  if (dir == "/") return "/" + part;
  return dir + "/" + part;
}

Error ForeignLinkError(const std::string& link, unsigned uid) {
  return Error(fmt::format(
      "{} is a symbolic link of another user (uid {}); kelpctl does not write through it", link, uid));
}

Expected<Directory> OpenDirectory(const std::string& path, bool create, const std::string& failing,
                                  const Directory* base, const std::string& baseShown) {
  const auto fail = [&](int err) { return MakeError(SystemErrorText(failing, err)); };
  const auto root = [] { return Directory(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); };

  std::deque<Part> parts;
  PrependParts(parts, path);
  const bool absolute = path.starts_with('/');
  Directory dir = absolute ? root()
                           : Directory(::openat(base != nullptr ? base->Fd() : AT_FDCWD, ".",
                                                O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.Fd() < 0) return fail(errno);
  // How the directory reached so far is named in messages: as the path was
  // given, and inside a link's target as the target names it.
  std::string shown = absolute ? "/" : baseShown;
  int links = 0;
  while (!parts.empty()) {
    Part part = std::move(parts.front());
    parts.pop_front();
    if (part.Restore) {
      shown = std::move(*part.Restore);
      continue;
    }
    const std::string here = ShownPath(shown, part.Name);
    Directory next(OpenPartAt(dir.Fd(), part.Name.c_str()));
    if (next.Fd() < 0 && errno == ENOENT && create) {
      // Only the parts of the path as given are made, as mkdir -p makes
      // them: where a link's target is missing, the link is in the way.
      const auto link = std::ranges::find_if(parts, [](const Part& p) { return p.Restore.has_value(); });
      if (link != parts.end()) return MakeError(SystemErrorText("mkdir " + *link->Restore, EEXIST));
      // Another process may make it at the same time; either way it is
      // opened and checked below like any part that was there.
      if (::mkdirat(dir.Fd(), part.Name.c_str(), 0777) != 0 && errno != EEXIST) {
        return MakeError(SystemErrorText("mkdir " + here, errno));
      }
      next = Directory(OpenPartAt(dir.Fd(), part.Name.c_str()));
    }
    if (next.Fd() < 0) return fail(errno);
    struct stat st {};
    if (::fstat(next.Fd(), &st) != 0) return fail(errno);
    if (S_ISLNK(st.st_mode)) {
      KELP_TRY_ASSIGN(const std::string target, ReadCheckedLink(next, st, here, failing));
      if (++links > kMaxLinks) return fail(ELOOP);
      if (target.empty()) return fail(ENOENT);
      parts.push_front(Part{std::string(), here});
      PrependParts(parts, target);
      if (target.front() == '/') {
        dir = root();
        if (dir.Fd() < 0) return fail(errno);
        shown = "/";
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    dir = std::move(next);
    shown = here;
  }
  return dir;
}

Expected<std::optional<std::string>> ReadTrustedLink(const Directory& dir, const std::string& name,
                                                     const std::string& shown, const std::string& failing) {
  const Directory link(OpenPathAt(dir.Fd(), name.c_str()));
  if (link.Fd() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return MakeError(SystemErrorText(failing, errno));
  }
  struct stat st {};
  if (::fstat(link.Fd(), &st) != 0) return MakeError(SystemErrorText(failing, errno));
  if (!S_ISLNK(st.st_mode)) return std::nullopt;
  KELP_TRY_ASSIGN(std::string target, ReadCheckedLink(link, st, shown, failing));
  return target;
}

}  // namespace kelp::util
