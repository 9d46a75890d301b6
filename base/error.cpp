#include "base/error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace kelp {

std::string SystemErrorText(std::string_view what, int errnum) {
  // Messages of this program start in lower case, and so do the system's
  // texts inside them ("open /x: no such file or directory").
  std::string reason = std::strerror(errnum);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return fmt::format("{}: {}", what, reason);
}

}  // namespace kelp
