#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelp::sdk::utils {

// A JSON string literal for a text: quotes, backslashes and control
// characters escaped; other bytes as they are.
std::string JsonQuote(std::string_view text);

// Compact JSON objects, members in the given order.
std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& members);
std::string JsonObject(const std::map<std::string, std::string>& members);
std::string JsonObject(const std::map<std::string, std::vector<std::string>>& members);

}  // namespace kelp::sdk::utils
