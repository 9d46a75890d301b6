/*
 * Writes the message to standard error, adding a missing line feed, and exits without running
 * static destructors.
 */
#include "base/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace kelp {

void Fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  if (message.empty() || message.back() != '\n') {
    std::fputc('\n', stderr);
  }
  std::fflush(stderr);
  std::_Exit(255);
}

}  // namespace kelp
