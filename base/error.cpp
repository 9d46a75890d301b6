#include "base/error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace kelp {

std::string LowercaseFirstLetter(std::string text) {
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (!text.empty() && upper(text[0]) && !(text.size() > 1 && upper(text[1]))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string SystemErrorText(std::string_view what, int errnum) {
  // Messages of this program start in lower case, and so do the system's
  // texts inside them ("open /x: no such file or directory").
  return fmt::format("{}: {}", what, LowercaseFirstLetter(std::strerror(errnum)));
}

}  // namespace kelp
