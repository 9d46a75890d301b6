#include "base/error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kelp {

std::string LowercaseFirstLetter(std::string text) {
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (text.empty() || !upper(text[0])) return text;
  // A first word with another capital in it ("EOF", "CPU", "I/O") is a
  // name or an abbreviation and stays as it is.
  const std::string_view firstWord = std::string_view(text).substr(0, text.find(' '));
  if (std::any_of(firstWord.begin() + 1, firstWord.end(), upper)) return text;
  text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string SystemErrorText(std::string_view what, int errnum) {
  // Messages of this program start in lower case, and so do the system's
  // texts inside them ("open /x: no such file or directory").
  return fmt::format("{}: {}", what, LowercaseFirstLetter(std::strerror(errnum)));
}

}  // namespace kelp
