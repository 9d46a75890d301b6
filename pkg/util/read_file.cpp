/*
 * Reads a whole file into a string within a byte limit. The three entry points differ in how they
 * open the file and what they demand of it; all then hand the descriptor to ReadOpenedFile, which
 * closes it on every path.
 */
#include "pkg/util/read_file.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelp::util {
namespace {

// Reads `fd` to its end and closes it.
Expected<std::string> ReadOpenedFile(int fd, const std::string& path, std::size_t maxBytes) {
  std::string content;
  struct stat st {};
  // The size is only an early refusal and a hint for the reservation. Devices skip this, and a
  // file may grow while it is read, so the loop enforces the limit itself.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
      ::close(fd);
      return MakeError(SystemErrorText("read " + path, EFBIG));
    }
    content.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so it is saved first.
      const int err = errno;
      ::close(fd);
      return MakeError(SystemErrorText("read " + path, err));
    }
    if (n == 0) break;
    // `content` never exceeds the limit, so the subtraction cannot wrap. With a limit of 100000,
    // /dev/zero gives 65536 bytes, then a second block larger than the 34464 left fails.
    if (static_cast<std::size_t>(n) > maxBytes - content.size()) {
      ::close(fd);
      return MakeError(SystemErrorText("read " + path, EFBIG));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace

Expected<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return MakeError(SystemErrorText("open " + path, errno));
  }
  return ReadOpenedFile(fd, path, maxBytes);
}

Expected<std::string> ReadWholeFileAt(int dirFd, const std::string& name, const std::string& path,
                                      std::size_t maxBytes) {
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return MakeError(SystemErrorText("open " + path, errno));
  }
  return ReadOpenedFile(fd, path, maxBytes);
}

Expected<std::string> ReadOwnFileAt(int dirFd, const std::string& name, const std::string& path,
                                    std::size_t maxBytes) {
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return MakeError(SystemErrorText("open " + path, errno));
  }
  struct stat st {};
  // The checks look at the open descriptor, so renaming another file over `name` afterwards cannot
  // change what is read. Mode 0644 passes, 0664 does not.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(fd);
    return MakeError(path + " is not a private file");
  }
  return ReadOpenedFile(fd, path, maxBytes);
}

}  // namespace kelp::util
