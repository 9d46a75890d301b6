#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelp::sdk::utils {

// Compact JSON objects, members in the given order; their texts escape
// quotes, backslashes and control characters only
// (JsonEscaping::ControlsOnly), other bytes are written as they are.
std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& members);
std::string JsonObject(const std::map<std::string, std::string>& members);
std::string JsonObject(const std::map<std::string, std::vector<std::string>>& members);

}  // namespace kelp::sdk::utils
