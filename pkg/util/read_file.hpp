#pragma once

#include "base/error.hpp"

#include <cstddef>
#include <string>

namespace kelp::util {

// More than any configuration, kubeconfig or certificate file holds.
inline constexpr std::size_t kMaxReadBytes = 64u << 20;

// The whole content of the file at `path`. Fails with "open <path>: <reason>"
// or "read <path>: <reason>"; a file (or device) with more than `maxBytes`
// fails with "read <path>: file too large" instead of exhausting memory.
Expected<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes = kMaxReadBytes);

// The same for the file `name` in the directory open as `dirFd`, which must
// not be a symbolic link; `path` names it in messages.
Expected<std::string> ReadWholeFileAt(int dirFd, const std::string& name, const std::string& path,
                                      std::size_t maxBytes = kMaxReadBytes);

// The same for a file only the effective user can change: `name` must be a
// regular file (not a link, a FIFO or a device) of the effective user that
// group and others cannot write, or it fails with "<path> is not a private
// file". It is opened without blocking, so a FIFO put in its place fails at
// once instead of waiting for a writer.
Expected<std::string> ReadOwnFileAt(int dirFd, const std::string& name, const std::string& path,
                                    std::size_t maxBytes = kMaxReadBytes);

}  // namespace kelp::util
