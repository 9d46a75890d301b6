// The one place that reads JSON with simdjson. Only its error-code API is
// used, so nothing here throws.
#include "pkg/api/json.hpp"
#include "pkg/api/json_schema.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace kelp::api {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Why a value does not fit its field. The path is filled in from the inside
// out while the decoding unwinds.
struct Mismatch {
  std::string Value;  // what the JSON holds: "string", "number 1.5", ...
  std::string Path;   // from the enclosing record down to the value
  std::string Type;   // the type of the field
};
using Fit = std::expected<void, Mismatch>;

template <class T>
struct ListTraits : std::false_type {};
template <class T>
struct ListTraits<NullableList<T>> : std::true_type {
  using Item = T;
};

template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return "int64";
  } else if constexpr (ListTraits<T>::value) {
    return "[]" + TypeName<typename ListTraits<T>::Item>();
  } else {
    return std::string(json_schema::Schema<T>::kName);
  }
}

std::string DescribeNumber(double value) {
  std::string text = fmt::format("{}", value);
  // Make plain that the number was not an integer, even when it has no
  // fraction (1e3, 2.0).
  if (text.find_first_of(".eEn") == std::string::npos) {
    text += ".0";
  }
  return text;
}

// The kind of a JSON value, as shown in type errors.
std::string Describe(element value) {
  switch (value.type()) {
    case element_type::ARRAY:
      return "array";
    case element_type::OBJECT:
      return "object";
    case element_type::STRING:
      return "string";
    case element_type::BOOL:
      return "bool";
    case element_type::NULL_VALUE:
      return "null";
    case element_type::INT64:
      return fmt::format("number {}", value.get_int64().value_unsafe());
    case element_type::UINT64:
      return fmt::format("number {}", value.get_uint64().value_unsafe());
    case element_type::DOUBLE:
      return "number " + DescribeNumber(value.get_double().value_unsafe());
  }
  return "value";
}

void Prepend(Mismatch& mismatch, std::string_view segment) {
  if (mismatch.Path.empty()) {
    mismatch.Path = segment;
  } else if (mismatch.Path.front() == '[') {
    mismatch.Path.insert(0, segment);
  } else {
    mismatch.Path = fmt::format("{}.{}", segment, mismatch.Path);
  }
}

// `name` is an ASCII field name; `key` is any UTF-8 text. Besides the ASCII
// letters, two code points fold onto ASCII letters under Unicode simple case
// folding: KELVIN SIGN (U+212A) onto k and LATIN SMALL LETTER LONG S (U+017F)
// onto s.
bool EqualFold(std::string_view name, std::string_view key) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  std::size_t k = 0;
  for (char want : name) {
    if (k >= key.size()) {
      return false;
    }
    const std::string_view rest = key.substr(k);
    if (lower(want) == 'k' && rest.starts_with("\xE2\x84\xAA")) {
      k += 3;
    } else if (lower(want) == 's' && rest.starts_with("\xC5\xBF")) {
      k += 2;
    } else if (lower(key[k]) == lower(want)) {
      ++k;
    } else {
      return false;
    }
  }
  return k == key.size();
}

// The index of the field a key fills: the exact name first, then a name that
// matches ignoring case. -1 when no field takes the key. Answers list their
// keys in field order, so the search starts at `next`, the field after the
// previous key's.
template <std::size_t N>
int FindField(const std::array<std::string_view, N>& names, std::string_view key, std::size_t next) {
  if (next < N && names[next] == key) {
    return static_cast<int>(next);
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == key) {
      return static_cast<int>(i);
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (EqualFold(names[i], key)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

template <class T>
Fit Decode(element value, T& out);

template <class Record, std::size_t... I>
Fit DecodeFieldAt(Record& record, std::size_t index, element value, std::index_sequence<I...>) {
  Fit fit;
  ((index == I
        ? (fit = Decode(value, record.*(std::get<I>(json_schema::Schema<Record>::kFields).Member)), true)
        : false) ||
   ...);
  return fit;
}

// null leaves every kind of field as it is, except a list, which becomes
// absent again.
template <class T>
Fit Decode(element value, T& out) {
  const bool isNull = value.type() == element_type::NULL_VALUE;
  const auto mismatch = [&] { return std::unexpected(Mismatch{Describe(value), "", TypeName<T>()}); };

  if constexpr (std::is_same_v<T, std::string>) {
    if (isNull) return {};
    if (value.type() != element_type::STRING) return mismatch();
    out.assign(value.get_string().value_unsafe());
    return {};
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (isNull) return {};
    if (value.type() != element_type::INT64) return mismatch();
    out = value.get_int64().value_unsafe();
    return {};
  } else if constexpr (ListTraits<T>::value) {
    if (isNull) {
      out.reset();
      return {};
    }
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return mismatch();
    std::vector<typename ListTraits<T>::Item> items;
    items.reserve(array.size());
    for (element item : array) {
      items.emplace_back();
      if (Fit fit = Decode(item, items.back()); !fit) {
        Prepend(fit.error(), fmt::format("[{}]", items.size() - 1));
        return fit;
      }
    }
    out = std::move(items);
    return {};
  } else {
    if (isNull) return {};
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return mismatch();
    static constexpr auto kNames = json_schema::FieldNames<T>();
    std::size_t next = 0;
    for (const auto& member : object) {
      const int index = FindField(kNames, member.key, next);
      if (index < 0) {
        continue;
      }
      const auto field = static_cast<std::size_t>(index);
      next = field + 1;
      if (Fit fit = DecodeFieldAt(out, field, member.value, std::make_index_sequence<kNames.size()>());
          !fit) {
        Prepend(fit.error(), kNames[field]);
        return fit;
      }
    }
    return {};
  }
}

}  // namespace

Expected<std::optional<DescribeVirtualNodesResponse>> DecodeDescribeVirtualNodesResponse(
    std::string_view body) {
  simdjson::dom::parser parser;
  element root;
  // The parser copies the text into a padded buffer of its own; an empty
  // view may carry a null pointer, which must not reach that copy.
  const char* data = body.empty() ? "" : body.data();
  if (const auto error = parser.parse(data, body.size()).get(root); error != simdjson::SUCCESS) {
    return MakeError(fmt::format("json: invalid document: {}", simdjson::error_message(error)));
  }
  if (root.type() == element_type::NULL_VALUE) {
    return std::optional<DescribeVirtualNodesResponse>();
  }
  DescribeVirtualNodesResponse response;
  if (Fit fit = Decode(root, response); !fit) {
    const Mismatch& m = fit.error();
    if (m.Path.empty()) {
      return MakeError(fmt::format("json: cannot unmarshal {} into value of type {}", m.Value, m.Type));
    }
    return MakeError(fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", m.Value,
                                 json_schema::Schema<DescribeVirtualNodesResponse>::kName, m.Path, m.Type));
  }
  return std::optional<DescribeVirtualNodesResponse>(std::move(response));
}

}  // namespace kelp::api
