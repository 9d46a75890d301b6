// Reads the virtual-node answers with simdjson's On-Demand reader, which
// walks the text in place instead of building a tree of the whole document
// first; every value is still read (and so checked), including the
// values of keys no field takes. Only the error-code API is used, so nothing
// here throws.
#include "base/text_syntax.hpp"
#include "pkg/api/json.hpp"
#include "pkg/api/json_schema.hpp"
#include "pkg/api/node_items.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelp::api {
namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;
using simdjson::SUCCESS;

// Nesting limit. Values that are only skipped are walked by recursion, so
// the limit is checked here; it stays below the reader's own limit (1024
// levels), which the reader treats as a broken invariant rather than as an
// error.
constexpr std::size_t kMaxDepth = 1000;

static_assert(kTextPadding >= simdjson::SIMDJSON_PADDING);

// Why a value does not fit its field.
struct Mismatch {
  std::string Value;  // what the JSON holds: "string", "number 1.5", ...
  std::string Path;   // from the enclosing record down to the value
  std::string Type;   // the type of the field
};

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

std::string DescribeNumber(od::number number) {
  switch (number.get_number_type()) {
    case od::number_type::signed_integer:
      return fmt::format("number {}", number.get_int64());
    case od::number_type::unsigned_integer:
      return fmt::format("number {}", number.get_uint64());
    case od::number_type::floating_point_number:
      break;
  }
  return "number " + DescribeNumber(number.get_double());
}

// How a mismatch names the JSON type it found (numbers are named by value).
std::string_view JsonTypeName(od::json_type type) {
  switch (type) {
    case od::json_type::array:
      return "array";
    case od::json_type::object:
      return "object";
    case od::json_type::string:
      return "string";
    case od::json_type::boolean:
      return "bool";
    case od::json_type::null:
      return "null";
    case od::json_type::number:
      break;
  }
  return "number";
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

// A string token as it stands in the text, quotes included and followed by
// the blanks up to the next token; its content when it holds no escape (the
// reader has already checked the UTF-8 of the whole text), so that such
// strings are taken from the text without being copied first.
std::optional<std::string_view> PlainString(std::string_view token) {
  token = TrimJsonBlanks(token);
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
    return std::nullopt;
  }
  token = token.substr(1, token.size() - 2);
  if (token.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  return token;
}

// A value's text as it stands in the input, followed by the blanks up to the
// next token. The root of a document hands it out as a result that cannot
// fail once the root has been typed.
std::string_view RawToken(od::value& value) { return value.raw_json_token(); }
std::string_view RawToken(od::document& doc) {
  std::string_view token;
  return doc.raw_json_token().get(token) == SUCCESS ? token : std::string_view();
}

// Empties a record for reuse: texts keep their memory, so filling the
// record again with texts of similar length allocates nothing.
template <class Record>
void Reset(Record& record) {
  json_schema::ForEachField<Record>([&](const auto& field) {
    auto& member = record.*(field.Member);
    using T = std::remove_cvref_t<decltype(member)>;
    if constexpr (std::is_same_v<T, std::string>) {
      member.clear();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      member = 0;
    } else {
      member.reset();
    }
  });
}

// Reads a document into the records. A syntax error ends the reading at
// once. The first value of the wrong type is remembered but the reading goes
// on to the end, so that a broken document is reported as broken even when
// a type mismatch comes before the damage.
//
// The document's root is handed out by the reader as a document rather than
// a value, with the same calls; the helpers that may read it take either.
class Decoder {
 public:
  Decoder(const NodeVisitor* onNode, const NodeFields& fields)
      : m_onNode(onNode), m_skipRest(fields.SkipRest), m_onlyList(fields.OnlyList) {
    static constexpr auto kNames = json_schema::FieldNames<Kelp>();
    static_assert(kNames.size() <= 64);
    if (!fields.Wanted.empty()) {
      m_nodeFields = 0;
      for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (std::find(fields.Wanted.begin(), fields.Wanted.end(), kNames[i]) != fields.Wanted.end()) {
          m_nodeFields |= std::uint64_t{1} << i;
        }
      }
    }
  }

  const std::optional<Mismatch>& FirstMismatch() const { return m_mismatch; }

  // Reads a document that is an array of node list items, as the items of
  // an answer's node list are read: one level deeper than the array itself,
  // each handed to the visitor.
  error_code DecodeNodeItems(od::document& doc) {
    od::array array;
    SIMDJSON_TRY(doc.get_array().get(array));
    ++m_depth;  // the answer's object around its node list
    const error_code code = VisitNodes(array, 0);
    --m_depth;
    return code;
  }
  std::size_t NodeLists() const { return m_nodeLists; }
  bool LastNodeListIsNull() const { return m_lastListNull; }

  // Reads the whole document into `out`; the bare document null leaves it
  // empty.
  error_code DecodeRoot(od::document& doc, std::optional<DescribeVirtualNodesResponse>& out) {
    od::json_type type;
    SIMDJSON_TRY(doc.type().get(type));
    if (type == od::json_type::null) {
      return ReadNull(doc);
    }
    if (type != od::json_type::object) {
      return Mismatched<DescribeVirtualNodesResponse>(doc, type);
    }
    od::object object;
    SIMDJSON_TRY(doc.get_object().get(object));
    out.emplace();
    return DecodeRecord(object, &*out);
  }

 private:
  // Counts one level of nesting for as long as it lives.
  struct Descend {
    explicit Descend(Decoder& decoder) : m_decoder(decoder) {
      status = ++m_decoder.m_depth > kMaxDepth ? simdjson::DEPTH_ERROR : SUCCESS;
    }
    ~Descend() { --m_decoder.m_depth; }
    Descend(const Descend&) = delete;
    Descend& operator=(const Descend&) = delete;
    error_code status;

   private:
    Decoder& m_decoder;
  };

  // Reads a value into `out`; with no `out`, only reads and checks it as a
  // value of type T. Null leaves a text or an integer as it is and makes a
  // list absent.
  template <class T>
  error_code Decode(od::value value, T* out) {
    od::json_type type;
    SIMDJSON_TRY(value.type().get(type));
    if (type == od::json_type::null) {
      SIMDJSON_TRY(ReadNull(value));
      if constexpr (ListTraits<T>::value) {
        if (out != nullptr) out->reset();
        if constexpr (std::is_same_v<typename ListTraits<T>::Item, Kelp>) {
          if (m_onNode != nullptr) {
            ++m_nodeLists;  // null counts as a node list too
            m_lastListNull = true;
          }
        }
      }
      return SUCCESS;
    }
    return DecodePresent(value, type, out);
  }

  // The readers of a value that is not null, one for each kind of field.
  error_code DecodePresent(od::value value, od::json_type type, std::string* out) {
    if (type != od::json_type::string) return Mismatched<std::string>(value, type);
    std::string_view text;
    SIMDJSON_TRY(ReadString(value, text));
    if (out != nullptr) out->assign(text);
    return SUCCESS;
  }

  error_code DecodePresent(od::value value, od::json_type type, std::int64_t* out) {
    if (type != od::json_type::number) return Mismatched<std::int64_t>(value, type);
    od::number number;
    if (const error_code code = value.get_number().get(number); code != SUCCESS) {
      // Valid JSON, but too large for any number type: not an int64 either.
      const auto oversized = OversizedNumber(code, value);
      if (!oversized) return code;
      Remember(fmt::format("number {}", *oversized), TypeName<std::int64_t>());
      return SUCCESS;
    }
    if (number.get_number_type() != od::number_type::signed_integer) {
      Remember(DescribeNumber(number), TypeName<std::int64_t>());
      return SUCCESS;
    }
    if (out != nullptr) *out = number.get_int64();
    return SUCCESS;
  }

  template <class Item>
  error_code DecodePresent(od::value value, od::json_type type, NullableList<Item>* out) {
    if (type != od::json_type::array) return Mismatched<NullableList<Item>>(value, type);
    if constexpr (std::is_same_v<Item, Kelp>) {
      if (m_onNode != nullptr) {
        const std::size_t list = m_nodeLists++;
        m_lastListNull = false;
        if (m_onlyList && *m_onlyList != list) return SUCCESS;  // left unread: the reader steps over it
        od::array array;
        SIMDJSON_TRY(value.get_array().get(array));
        return VisitNodes(array, list);
      }
    }
    od::array array;
    SIMDJSON_TRY(value.get_array().get(array));
    std::vector<Item> items;
    SIMDJSON_TRY(ForEachItem(array, [&](od::value item, std::size_t index) {
      Item* slot = out != nullptr ? &items.emplace_back() : nullptr;
      return Child({}, index, [&] { return Decode(item, slot); });
    }));
    if (out != nullptr) *out = std::move(items);
    return SUCCESS;
  }

  template <class Record>
  error_code DecodePresent(od::value value, od::json_type type, Record* out) {
    if (type != od::json_type::object) return Mismatched<Record>(value, type);
    od::object object;
    SIMDJSON_TRY(value.get_object().get(object));
    return DecodeRecord(object, out);
  }

  template <class Record>
  error_code DecodeRecord(od::object object, Record* out) {
    static constexpr auto kNames = json_schema::FieldNames<Record>();
    static constexpr auto kReaders = FieldReaders<Record>(std::make_index_sequence<kNames.size()>());
    std::size_t next = 0;
    return ForEachMember(object, [&](od::field& field) {
      int index = -1;
      SIMDJSON_TRY(FindField(kNames, field, next, index));
      if (index < 0) {
        return Skip(field.value());
      }
      const auto at = static_cast<std::size_t>(index);
      next = at + 1;
      Record* target = out;
      if constexpr (std::is_same_v<Record, Kelp>) {
        if (((m_nodeFields >> at) & 1) == 0) {
          if (m_skipRest) return SUCCESS;  // left unread: the reader steps over it
          target = nullptr;
        }
      }
      return Child(kNames[at], 0, [&] { return (this->*kReaders[at])(target, field.value()); });
    });
  }

  // Reads field I of a record into `record`, or only checks it.
  template <class Record, std::size_t I>
  error_code DecodeField(Record* record, od::value value) {
    constexpr auto member = std::get<I>(json_schema::Schema<Record>::kFields).Member;
    return Decode(value, record != nullptr ? &(record->*member) : nullptr);
  }

  // The readers of a record's fields, in field order.
  template <class Record, std::size_t... I>
  static constexpr auto FieldReaders(std::index_sequence<I...>) {
    return std::array<error_code (Decoder::*)(Record*, od::value), sizeof...(I)>{
        &Decoder::DecodeField<Record, I>...};
  }

  // Hands each node of the list to the visitor instead of keeping it. After
  // a mismatch the nodes are still read, but no longer handed over.
  error_code VisitNodes(od::array array, std::size_t list) {
    Kelp node;
    return ForEachItem(array, [&](od::value item, std::size_t index) {
      Reset(node);
      SIMDJSON_TRY(Child({}, index, [&] { return Decode(item, &node); }));
      if (!m_mismatch) {
        (*m_onNode)(node, list);
      }
      return SUCCESS;
    });
  }

  // Calls read(item, index) for each item of an array, one level down.
  template <class Read>
  error_code ForEachItem(od::array array, Read&& read) {
    Descend descend(*this);
    SIMDJSON_TRY(descend.status);
    std::size_t index = 0;
    for (auto element : array) {
      od::value item;
      SIMDJSON_TRY(std::move(element).get(item));
      SIMDJSON_TRY(read(item, index++));
    }
    return SUCCESS;
  }

  // Calls read(field) for each member of an object, one level down.
  template <class Read>
  error_code ForEachMember(od::object object, Read&& read) {
    Descend descend(*this);
    SIMDJSON_TRY(descend.status);
    for (auto member : object) {
      od::field field;
      SIMDJSON_TRY(std::move(member).get(field));
      SIMDJSON_TRY(read(field));
    }
    return SUCCESS;
  }

  // Reads any value (or document) only to check it.
  template <class Value>
  error_code Skip(Value&& value) {
    od::json_type type;
    SIMDJSON_TRY(value.type().get(type));
    switch (type) {
      case od::json_type::array: {
        od::array array;
        SIMDJSON_TRY(value.get_array().get(array));
        return ForEachItem(array, [&](od::value item, std::size_t) { return Skip(item); });
      }
      case od::json_type::object: {
        od::object object;
        SIMDJSON_TRY(value.get_object().get(object));
        return ForEachMember(object, [&](od::field& field) {
          const char* keyStart = field.key().raw();  // the key is consumed by unescaping it
          std::string_view key;
          if (const error_code code = field.unescaped_key().get(key); code != SUCCESS) {
            SIMDJSON_TRY(CheckRefusedKey(code, keyStart));
          }
          return Skip(field.value());
        });
      }
      case od::json_type::number: {
        od::number number;
        const error_code code = value.get_number().get(number);
        // A number too large to hold is still valid JSON, and a skipped value
        // is not held: it is left unread and the reader steps over it.
        return OversizedNumber(code, value) ? SUCCESS : code;
      }
      case od::json_type::string: {
        std::string_view text;
        return ReadString(value, text);
      }
      case od::json_type::boolean: {
        bool flag = false;
        const error_code code = value.get_bool().get(flag);
        // A misspelt literal is reported as such rather than as a value of
        // the wrong type.
        if (code == simdjson::INCORRECT_TYPE) {
          return RawToken(value).starts_with('t') ? simdjson::T_ATOM_ERROR : simdjson::F_ATOM_ERROR;
        }
        return code;
      }
      case od::json_type::null:
        return ReadNull(value);
    }
    return simdjson::TAPE_ERROR;
  }

  // The text of a number the reader refused only because no number type
  // holds it (an integer beyond 64 bits, a value beyond a double): valid
  // JSON all the same.
  template <class Value>
  static std::optional<std::string_view> OversizedNumber(error_code code, Value& value) {
    if (code != simdjson::NUMBER_ERROR) return std::nullopt;
    const std::string_view token = TrimJsonBlanks(RawToken(value));
    if (!IsJsonNumber(token)) return std::nullopt;
    return token;
  }

  // A string's text: where it stands in the input when it holds no escape
  // (the reader has checked the UTF-8 of the whole input), else unescaped.
  template <class Value>
  error_code ReadString(Value& value, std::string_view& text) {
    if (const auto plain = PlainString(RawToken(value))) {
      // Step over the string so that what follows it is checked (a value
      // left unread would be skipped as if it were a key).
      od::raw_json_string raw;
      SIMDJSON_TRY(value.get_raw_json_string().get(raw));
      text = *plain;
      return SUCCESS;
    }
    // The reader steps over the string even when it refuses its escapes.
    const std::string_view token = RawToken(value);
    const error_code code = value.get_string().get(text);
    return code == simdjson::STRING_ERROR ? ReadLoneSurrogates(token, text) : code;
  }

  // The rare string that the reader refused: valid when only halves of
  // surrogate pairs were the matter. Kept out of line, off the common path.
  [[gnu::cold, gnu::noinline]] error_code ReadLoneSurrogates(std::string_view token, std::string_view& text) {
    if (!UnescapeJsonString(TrimJsonBlanks(token), m_unescaped)) return simdjson::STRING_ERROR;
    text = m_unescaped;
    return SUCCESS;
  }

  // A key the reader refused, given by where its text starts: valid when
  // only halves of surrogate pairs were the matter, as for other strings.
  [[gnu::cold, gnu::noinline]] static error_code CheckRefusedKey(error_code code, const char* keyStart) {
    std::string unescaped;
    if (code != simdjson::STRING_ERROR || !UnescapeJsonString(ClosedStringToken(keyStart), unescaped)) {
      return code;
    }
    return SUCCESS;
  }

  template <class Value>
  static error_code ReadNull(Value& value) {
    bool isNull = false;
    const error_code code = value.is_null().get(isNull);
    return code == SUCCESS && isNull ? SUCCESS : simdjson::N_ATOM_ERROR;
  }

  // Reads a child value (a field or a list item); when the first mismatch
  // turns up inside it, puts the child's place in front of the mismatch's
  // path: the field's name, or the item's index when `name` is empty.
  template <class Read>
  error_code Child(std::string_view name, std::size_t index, Read&& read) {
    const bool had = m_mismatch.has_value();
    SIMDJSON_TRY(read());
    if (!had && m_mismatch) {
      const std::string place = name.empty() ? fmt::format("[{}]", index) : std::string(name);
      std::string& path = m_mismatch->Path;
      if (path.empty()) {
        path = place;
      } else if (path.front() == '[') {
        path.insert(0, place);
      } else {
        path = fmt::format("{}.{}", place, path);
      }
    }
    return SUCCESS;
  }

  void Remember(std::string value, std::string type) {
    if (!m_mismatch) {
      m_mismatch = Mismatch{std::move(value), "", std::move(type)};
    }
  }

  // A value of the wrong JSON type for a field of type T: remembered, then
  // read to the end to check it.
  template <class T, class Value>
  error_code Mismatched(Value& value, od::json_type type) {
    if (type == od::json_type::number) {
      od::number number;
      SIMDJSON_TRY(value.get_number().get(number));
      Remember(DescribeNumber(number), TypeName<T>());
      return SUCCESS;
    }
    Remember(std::string(JsonTypeName(type)), TypeName<T>());
    return Skip(value);
  }

  // The index of the field a key fills: the exact name first, then a name
  // that matches ignoring case; -1 when no field takes the key. Answers list
  // their keys in field order, so the search starts at `next`, the field
  // after the previous key's. A key without escapes is compared where it
  // stands in the text; others are unescaped first.
  template <std::size_t N>
  static error_code FindField(const std::array<std::string_view, N>& names, od::field& field,
                              std::size_t next, int& index) {
    const od::raw_json_string raw = field.key();
    if (next < N && raw.unsafe_is_equal(names[next])) {
      index = static_cast<int>(next);
      return SUCCESS;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (raw.unsafe_is_equal(names[i])) {
        index = static_cast<int>(i);
        return SUCCESS;
      }
    }
    std::string_view key;
    if (const error_code code = field.unescaped_key().get(key); code != SUCCESS) {
      index = -1;  // a key with half a surrogate pair reads with U+FFFD, which no field name holds
      return CheckRefusedKey(code, raw.raw());
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == key) {
        index = static_cast<int>(i);
        return SUCCESS;
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (EqualFold(names[i], key)) {
        index = static_cast<int>(i);
        return SUCCESS;
      }
    }
    index = -1;
    return SUCCESS;
  }

  const NodeVisitor* m_onNode;
  std::uint64_t m_nodeFields = ~std::uint64_t{0};  // bit i: fill field i of a visited node
  bool m_skipRest;
  std::optional<std::size_t> m_onlyList;
  std::size_t m_nodeLists = 0;  // node lists met so far
  bool m_lastListNull = false;  // the last of them was null
  std::optional<Mismatch> m_mismatch;
  std::size_t m_depth = 0;
  std::string m_unescaped;  // a string with lone surrogate halves, unescaped
};

Error Invalid(error_code code) {
  return Error(fmt::format("json: invalid document: {}", simdjson::error_message(code)));
}

// Reads a document the reader has indexed, from its root to its end.
Expected<std::optional<DescribeVirtualNodesResponse>> Read(od::document& doc, const NodeVisitor* onNode,
                                                           const NodeFields& fields, std::size_t& nodeLists,
                                                           bool& lastListNull) {
  Decoder decoder(onNode, fields);
  std::optional<DescribeVirtualNodesResponse> response;
  const error_code code = decoder.DecodeRoot(doc, response);
  nodeLists = decoder.NodeLists();
  lastListNull = decoder.LastNodeListIsNull();
  if (code != SUCCESS) {
    return std::unexpected(Invalid(code));
  }
  // Past the root value only the end of the text may follow.
  if (const char* rest = nullptr; doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) {
    return std::unexpected(Invalid(simdjson::TRAILING_CONTENT));
  }
  if (const auto& m = decoder.FirstMismatch()) {
    if (m->Path.empty()) {
      return MakeError(fmt::format("json: cannot unmarshal {} into value of type {}", m->Value, m->Type));
    }
    return MakeError(fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", m->Value,
                                 json_schema::Schema<DescribeVirtualNodesResponse>::kName, m->Path, m->Type));
  }
  return response;
}

}  // namespace

struct NodeItemsReader::Parser {
  od::parser parser;
};

NodeItemsReader::NodeItemsReader() : m_parser(std::make_unique<Parser>()) {}
NodeItemsReader::~NodeItemsReader() = default;

bool NodeItemsReader::Read(std::string_view items, std::size_t readable, const NodeVisitor& onNode,
                           const NodeFields& fields) {
  od::document doc;
  if (m_parser->parser.iterate(simdjson::padded_string_view(items.data(), items.size(), readable)).get(doc) !=
      SUCCESS) {
    return false;
  }
  Decoder decoder(&onNode, fields);
  if (decoder.DecodeNodeItems(doc) != SUCCESS || decoder.FirstMismatch()) return false;
  const char* rest = nullptr;
  return doc.current_location().get(rest) == simdjson::OUT_OF_BOUNDS;
}

bool NamesNodeList(std::string_view keyToken) {
  static constexpr std::string_view kName = "VirtualNodes";
  if (keyToken == "\"VirtualNodes\"") return true;
  std::string key;
  if (!UnescapeJsonString(keyToken, key)) return false;
  return key == kName || EqualFold(kName, key);
}

struct ResponseReader::Parser {
  od::parser parser;
  od::document doc;
  simdjson::padded_string copy;  // the text, when it has no room behind it
  bool readable = false;         // doc holds a text that was read without error
};

ResponseReader::ResponseReader() : m_parser(std::make_unique<Parser>()) {}
ResponseReader::~ResponseReader() = default;

Expected<std::optional<DescribeVirtualNodesResponse>> ResponseReader::DecodeText(JsonText body,
                                                                                 const NodeVisitor* onNode,
                                                                                 const NodeFields& fields) {
  Parser& p = *m_parser;
  p.readable = false;
  m_nodeLists = 0;
  m_lastListNull = false;
  // The reader reads up to SIMDJSON_PADDING bytes past the text; a text
  // without that much readable room behind it is copied first.
  simdjson::padded_string_view input;
  if (body.Readable >= body.Text.size() + simdjson::SIMDJSON_PADDING) {
    p.copy = simdjson::padded_string();
    input = simdjson::padded_string_view(body.Text.data(), body.Text.size(), body.Readable);
  } else {
    p.copy = simdjson::padded_string(body.Text);
    input = p.copy;
  }
  if (const error_code code = p.parser.iterate(input).get(p.doc); code != SUCCESS) {
    return std::unexpected(Invalid(code));
  }
  auto result = Read(p.doc, onNode, fields, m_nodeLists, m_lastListNull);
  p.readable = result.has_value();
  return result;
}

Expected<std::optional<DescribeVirtualNodesResponse>> ResponseReader::Decode(JsonText body) {
  return DecodeText(body, nullptr, NodeFields{});
}

Expected<std::optional<DescribeVirtualNodesResponse>> ResponseReader::Decode(JsonText body,
                                                                             const NodeVisitor& onNode,
                                                                             const NodeFields& fields) {
  return DecodeText(body, &onNode, fields);
}

Expected<std::optional<DescribeVirtualNodesResponse>> ResponseReader::Replay(const NodeVisitor& onNode,
                                                                             const NodeFields& fields) {
  Parser& p = *m_parser;
  if (!p.readable) {
    return MakeError("json: no answer to read again");
  }
  p.doc.rewind();
  return Read(p.doc, &onNode, fields, m_nodeLists, m_lastListNull);
}

Expected<std::optional<DescribeVirtualNodesResponse>> DecodeDescribeVirtualNodesResponse(JsonText body) {
  return ResponseReader().Decode(body);
}

Expected<std::optional<DescribeVirtualNodesResponse>> DecodeDescribeVirtualNodesResponse(
    JsonText body, const NodeVisitor& onNode) {
  return ResponseReader().Decode(body, onNode);
}

}  // namespace kelp::api
