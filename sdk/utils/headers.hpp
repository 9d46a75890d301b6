#pragma once

#include <map>
#include <string>
#include <vector>

namespace kelp::sdk::utils {

// HTTP answer headers: name (as the HTTP layer gives it) to its values, in
// the order received.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

}  // namespace kelp::sdk::utils
