/*
 * Writes string pairs, string maps and maps of string lists as compact JSON objects, all through
 * one template, so the three overloads cannot differ in commas or escaping.
 */
#include "sdk/utils/json_text.hpp"

#include "base/json_string.hpp"

#include <type_traits>

namespace kelp::sdk::utils {

namespace {

template <class Map>
std::string ObjectOf(const Map& members) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : members) {
    // The comma goes before every member but the first, so an empty container gives "{}".
    if (!first) {
      out.push_back(',');
    }
    first = false;
    out += JsonString(key, JsonEscaping::ControlsOnly);
    out.push_back(':');
    // Chosen at compile time by the value type: a list becomes an array, "[]" when empty, and
    // other values one string.
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::vector<std::string>>) {
      out.push_back('[');
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) {
          out.push_back(',');
        }
        out += JsonString(value[i], JsonEscaping::ControlsOnly);
      }
      out.push_back(']');
    } else {
      out += JsonString(value, JsonEscaping::ControlsOnly);
    }
  }
  out.push_back('}');
  return out;
}

}  // namespace

std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& members) {
  return ObjectOf(members);
}

std::string JsonObject(const std::map<std::string, std::string>& members) { return ObjectOf(members); }

std::string JsonObject(const std::map<std::string, std::vector<std::string>>& members) {
  return ObjectOf(members);
}

}  // namespace kelp::sdk::utils
