#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kelp::sdk {

// The built-in read time-out of an action: product (lower case) and action
// (exact case); nullopt when the table has no non-zero entry.
std::optional<std::chrono::seconds> LookupApiReadTimeout(const std::string& product,
                                                         const std::string& action);

}  // namespace kelp::sdk
