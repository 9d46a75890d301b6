/*
 * Turns loosely indented source text into evenly indented lines, trimming the whole first so that
 * blank lines at either end vanish, then each line by itself.
 */
#include "pkg/util/templates/examples.hpp"

namespace kelp::util::templates {
namespace {

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string Examples(std::string_view text) {
  // White space alone gets past this check, trims to nothing and still goes round the loop once,
  // which gives two spaces.
  if (text.empty()) return std::string();
  const std::string_view trimmed = Trim(text);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto end = trimmed.find('\n', start);
    const std::string_view line = trimmed.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!out.empty() || start > 0) out.push_back('\n');
    out += "  ";
    out += Trim(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace kelp::util::templates
