/*
 * Cuts a text into views in one forward pass, copying no characters.
 */
#include "pkg/util/strings.hpp"

namespace kelp::util {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      // After a separator at the end, start equals the size, which substr accepts and answers with
      // an empty part.
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace kelp::util
