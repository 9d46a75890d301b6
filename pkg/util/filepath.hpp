#pragma once

#include <string>
#include <string_view>

namespace kelp::util {

// Lexically cleans a slash-separated path: removes duplicate separators and
// "." elements, resolves ".." against the element before it, and drops a
// trailing separator. An empty path becomes ".".
std::string CleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result. Joining only
// empty elements gives the empty text.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace kelp::util
