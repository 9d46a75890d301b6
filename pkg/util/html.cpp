/*
 * Escapes text for HTML in a single pass over its bytes, so the ampersands it writes are not
 * escaped again.
 */
#include "pkg/util/html.hpp"

namespace kelp::util {
namespace {

std::string_view Replacement(char c) {
  switch (c) {
    case '\0':
      return "\xEF\xBF\xBD";
    case '"':
      return "&#34;";
    case '&':
      return "&amp;";
    case '\'':
      return "&#39;";
    case '+':
      return "&#43;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return {};
  }
}

}  // namespace

std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const std::string_view replacement = Replacement(c);
    // An empty replacement means the byte is kept, which also carries multi-byte characters
    // through unchanged.
    if (replacement.empty()) {
      out.push_back(c);
    } else {
      out.append(replacement);
    }
  }
  return out;
}

}  // namespace kelp::util
