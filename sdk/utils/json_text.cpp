/*
 * Builds compact JSON text by appending to a string. The JsonObject overloads share one template,
 * which sets the commas and quotes keys and values with JsonQuote. Member order is the
 * container's: as listed for a vector, sorted by key for a map. Repeated keys in a vector are all
 * written.
 */
#include "sdk/utils/json_text.hpp"

#include <fmt/format.h>

namespace kelp::sdk::utils {

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {

template <class Map>
std::string ObjectOf(const Map& members) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    out += JsonQuote(key);
    out.push_back(':');
    // The binding's type is const, which std::decay_t strips before the comparison. An empty list
    // gives "[]".
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::vector<std::string>>) {
      out.push_back('[');
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) {
          out.push_back(',');
        }
        out += JsonQuote(value[i]);
      }
      out.push_back(']');
    } else {
      out += JsonQuote(value);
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
