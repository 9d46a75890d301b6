#include "pkg/api/json.hpp"
#include "pkg/api/json_schema.hpp"
#include "pkg/util/utf8.hpp"

#include <fmt/format.h>

#include <iterator>
#include <type_traits>

namespace kelp::api {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// A JSON string. '<', '>' and '&' are escaped so the output can be embedded
// in HTML, and U+2028/U+2029 because JavaScript treats them as line ends.
void AppendString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  const auto replace = [&](std::string_view replacement, std::size_t size) {
    out.append(text.substr(start, i - start));
    out.append(replacement);
    i += size;
    start = i;
  };
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '"':
          replace("\\\"", 1);
          break;
        case '\\':
          replace("\\\\", 1);
          break;
        case '\n':
          replace("\\n", 1);
          break;
        case '\r':
          replace("\\r", 1);
          break;
        case '\t':
          replace("\\t", 1);
          break;
        case '\b':
          replace("\\b", 1);
          break;
        case '\f':
          replace("\\f", 1);
          break;
        default:
          if (byte < 0x20 || byte == '<' || byte == '>' || byte == '&') {
            const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
            replace(std::string_view(escaped, sizeof escaped), 1);
          } else {
            ++i;
          }
      }
      continue;
    }
    const util::DecodedRune rune = util::DecodeRune(text.substr(i));
    if (!rune.Valid) {
      replace("\\ufffd", 1);
    } else if (rune.Rune == 0x2028) {
      replace("\\u2028", rune.Size);
    } else if (rune.Rune == 0x2029) {
      replace("\\u2029", rune.Size);
    } else {
      i += rune.Size;
    }
  }
  out.append(text.substr(start));
  out.push_back('"');
}

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<NullableList<T>> : std::true_type {};

template <class T>
void Append(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    AppendString(out, value);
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
      if (!first) out.push_back(',');
      first = false;
      Append(out, item);
    }
    out.push_back(']');
  } else {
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
void AppendJson(std::string& out, const Kelp& node) { Append(out, node); }

}  // namespace kelp::api
