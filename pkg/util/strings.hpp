#pragma once

#include <string_view>
#include <vector>

namespace kelp::util {

// Splits `text` at every `separator`. Always gives at least one part; parts
// may be empty (an empty text, a separator at either end, two in a row). The
// parts point into `text`.
std::vector<std::string_view> Split(std::string_view text, char separator);

}  // namespace kelp::util
