/*
 * Turns API structs into JSON text through one recursive template, which picks its branch at
 * compile time from each value's type. Lists and structs pass their items and fields back through
 * it, all writing to one shared string.
 */
#include "pkg/api/json.hpp"

#include "base/json_string.hpp"
#include "pkg/api/json_schema.hpp"

#include <fmt/format.h>

#include <iterator>
#include <type_traits>

namespace kelp::api {
namespace {

template <class T>
struct IsList : std::false_type {};
// Matches only an optional of a vector, which NullableList is an alias for; a bare vector would
// take the object branch.
template <class T>
struct IsList<NullableList<T>> : std::true_type {};

template <class T>
void Append(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    // '<', '>' and '&' are escaped so the output can be embedded in HTML,
    // and U+2028/U+2029 because JavaScript treats them as line ends.
    AppendJsonString(out, value, JsonEscaping::HtmlSafe);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else if constexpr (IsList<T>::value) {
    if (!value) {
      out.append("null");
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& item : *value) {
      // Writing the comma before each later item leaves no trailing one: two items give [a,b],
      // none give [].
      if (!first) out.push_back(',');
      first = false;
      Append(out, item);
    }
    out.push_back(']');
  } else {
    // Any type not matched above is treated as a struct, even another integer width.
    out.push_back('{');
    bool first = true;
    json_schema::ForEachField<T>([&](const auto& field) {
      if (!first) out.push_back(',');
      first = false;
      // Field names are plain ASCII and need no escaping.
      out.push_back('"');
      out.append(field.Name);
      out.append("\":");
      Append(out, value.*(field.Member));
    });
    out.push_back('}');
  }
}

template <class T>
std::string Encode(const T& value) {
  std::string out;
  Append(out, value);
  return out;
}

}  // namespace

std::string ToJson(const DescribeVirtualNodesResponse& response) { return Encode(response); }
std::string ToJson(const NullableList<Kelp>& nodes) { return Encode(nodes); }
std::string ToJson(const Kelp& node) { return Encode(node); }
// Keeps what out already holds and writes no separator.
void AppendJson(std::string& out, const Kelp& node) { Append(out, node); }

}  // namespace kelp::api
