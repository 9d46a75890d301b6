/*
 * Turns JSON text into a JsonValue tree and fills typed records from that tree, converting
 * leniently between strings, numbers, booleans and null. DecodeJson runs both halves: ParseJson
 * checks the text and lets Build copy it into the tree, then the JsonRecord overload of
 * DecodeValue asks the record for its bindings and runs the decoder of every matching member.
 * Those decoders lead back to the DecodeValue overloads, so nested records and lists recurse while
 * the member path grows. Syntax errors carry a plain message; conversion failures are DecodeErrors
 * with path and context. The tree owns its strings and does not depend on the parser's buffers.
 */
#include "sdk/responses/json_reader.hpp"

#include "base/text_syntax.hpp"
#include "sdk/utils/utils.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace kelp::sdk::responses {

namespace {

// Bounds the recursion of Build, and with it the call stack. The top value has depth 1, so 512
// nested arrays pass, but even a scalar inside the innermost one would be at depth 513 and is
// refused.
constexpr int kMaxDepth = 512;

Error Fail(const std::string& path, std::string context, std::string message) {
  return Error(std::make_shared<const DecodeError>(path, std::move(context), std::move(message)));
}

Error ParseFailure(simdjson::error_code code) {
  return Error(fmt::format("invalid JSON: {}", simdjson::error_message(code)));
}

// The text of a string token (quotes included, maybe followed by blanks),
// unescaped. simdjson refuses a \u escape of half a surrogate pair without
// its other half, which is valid JSON all the same; such strings are
// unescaped here instead, the half reading as U+FFFD.
Status Unescape(std::string_view token, std::string& out) {
  if (!UnescapeJsonString(TrimJsonBlanks(token), out)) {
    // Reported as simdjson's own string error, so the message is the same whichever of the two
    // unescapers refused the string.
    return std::unexpected(ParseFailure(simdjson::STRING_ERROR));
  }
  return {};
}

// Copies one on-demand value into out, recursing for arrays and objects. The on-demand parser
// moves forward through the text, so a value has to be read before its next sibling. On failure
// out stays partly filled; ParseJson then drops the whole tree.
Status Build(simdjson::ondemand::value value, JsonValue& out, int depth) {
  if (depth > kMaxDepth) {
    return std::unexpected(Error("invalid JSON: nesting too deep"));
  }
  simdjson::ondemand::json_type type;
  if (auto error = value.type().get(type)) {
    return std::unexpected(ParseFailure(error));
  }
  switch (type) {
    case simdjson::ondemand::json_type::array: {
      out.kind = JsonValue::Kind::Array;
      simdjson::ondemand::array array;
      if (auto error = value.get_array().get(array)) return std::unexpected(ParseFailure(error));
      for (auto element : array) {
        simdjson::ondemand::value item;
        if (auto error = std::move(element).get(item)) return std::unexpected(ParseFailure(error));
        // The reference from emplace_back stays valid during the recursion, because the nested
        // call grows only the child's own vectors, not out.items.
        KELP_TRY(Build(item, out.items.emplace_back(), depth + 1));
      }
      return {};
    }
    case simdjson::ondemand::json_type::object: {
      out.kind = JsonValue::Kind::Object;
      simdjson::ondemand::object object;
      if (auto error = value.get_object().get(object)) return std::unexpected(ParseFailure(error));
      for (auto fieldResult : object) {
        simdjson::ondemand::field field;
        if (auto error = std::move(fieldResult).get(field)) return std::unexpected(ParseFailure(error));
        const char* keyStart = field.key().raw();  // the key is consumed by unescaping it
        std::string_view key;
        // Declared outside the error branch because key may view it until the member is stored
        // below.
        std::string unescaped;
        if (auto error = field.unescaped_key().get(key)) {
          if (error != simdjson::STRING_ERROR) return std::unexpected(ParseFailure(error));
          // keyStart is a bare pointer without a length, so the extent of the token has to be
          // worked out from the text before it can be unescaped.
          KELP_TRY(Unescape(ClosedStringToken(keyStart), unescaped));
          key = unescaped;
        }
        // Repeated names are kept, in document order. The record decoder later runs the binding
        // for each of them, so {"A":1,"A":2} leaves 2 in an integer field.
        auto& member = out.members.emplace_back(std::string(key), JsonValue{});
        KELP_TRY(Build(field.value(), member.second, depth + 1));
      }
      return {};
    }
    case simdjson::ondemand::json_type::number: {
      // The literal is taken as text and not converted, so no digits are lost and 1e999 passes
      // here although no double holds it. Whether it fits is up to the decoder of the target type.
      const std::string_view token = TrimJsonBlanks(value.raw_json_token());
      if (!IsJsonNumber(token)) {
        // At most 40 characters of the token go into the message, which keeps it short for a very
        // long literal.
        return std::unexpected(Error(fmt::format("invalid JSON: bad number {}", token.substr(0, 40))));
      }
      out.kind = JsonValue::Kind::Number;
      out.text = std::string(token);
      return {};
    }
    case simdjson::ondemand::json_type::string: {
      // Taken before get_string, which consumes the value; the fallback below needs the raw token.
      const std::string_view token = value.raw_json_token();
      std::string_view text;
      out.kind = JsonValue::Kind::String;
      if (auto error = value.get_string().get(text)) {
        if (error != simdjson::STRING_ERROR) return std::unexpected(ParseFailure(error));
        return Unescape(token, out.text);
      }
      // text views the parser's string buffer, so it must be copied to outlive ParseJson.
      out.text = std::string(text);
      return {};
    }
    case simdjson::ondemand::json_type::boolean: {
      bool flag = false;
      if (auto error = value.get_bool().get(flag)) return std::unexpected(ParseFailure(error));
      out.kind = JsonValue::Kind::Bool;
      out.boolean = flag;
      return {};
    }
    case simdjson::ondemand::json_type::null: {
      bool isNull = false;
      if (auto error = value.is_null().get(isNull)) return std::unexpected(ParseFailure(error));
      // The type is judged by the first character alone, so the whole word still has to be checked
      // here.
      if (!isNull) return std::unexpected(Error("invalid JSON: bad literal"));
      out.kind = JsonValue::Kind::Null;
      return {};
    }
  }
  return std::unexpected(Error("invalid JSON"));
}

// Extends a member path. The root path is empty and adds no dot: "" and "Items" give "Items",
// while "Items[2]" and "Name" give "Items[2].Name".
std::string Join(const std::string& path, std::string_view name) {
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

// The integer step: a text with "." is read as a double and range-checked
// before truncation; any other text must be a base-10 integer of the width.
template <class T>
Status IntegerStep(std::string_view text, T& out, std::string_view context, const std::string& path) {
  // An exponent alone does not select this branch: "1.5e3" is read as 1500, but "1e3" goes to the
  // integer parse below, which stops at the "e" and fails.
  if (text.find('.') != std::string_view::npos) {
    double number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (!IsJsonNumber(text) || ec != std::errc() || end != text.data() + text.size()) {
      return std::unexpected(Fail(path, std::string(context), fmt::format("invalid number {}", text)));
    }
    // Narrow types accept up to their maximum; for 64-bit types the maximum
    // is not a double, so the bound is 2^N, exclusive (2^N itself is exact).
    const double lower = static_cast<double>(std::numeric_limits<T>::min());
    // The bounds apply to the untruncated number. For signed char 127.0 passes and 127.5 is
    // refused; for an unsigned type -0.5 is refused, although it would truncate to 0.
    bool outside = number < lower;
    if constexpr (std::numeric_limits<T>::digits < 53) {
      outside = outside || number > static_cast<double>(std::numeric_limits<T>::max());
    } else {
      // digits leaves out the sign bit, so a signed 64-bit type gets 2^63 = 9223372036854775808,
      // the first value that no longer fits.
      outside = outside || number >= std::ldexp(1.0, std::numeric_limits<T>::digits);
    }
    if (outside) {
      return std::unexpected(Fail(path, std::string(context), "exceed range"));
    }
    // The cast is defined only for values in range, so it must stay behind the check above.
    // Truncation goes towards zero: 2.9 gives 2 and -1.9 gives -1.
    out = static_cast<T>(std::trunc(number));
    return {};
  }
  // Parsed into a local, so out keeps its old value on failure. from_chars skips no blanks and
  // takes no leading "+", and the end check refuses leftovers as in "12abc"; leading zeros pass,
  // so "007" gives 7.
  T parsed{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(Fail(path, std::string(context),
                                ec == std::errc::result_out_of_range
                                    ? "value out of range"
                                    : fmt::format("invalid integer {}", text)));
  }
  out = parsed;
  return {};
}

// Reduces every scalar kind to a text for IntegerStep: null and the empty string become "0", true
// becomes "1". Null therefore overwrites the field with 0, unless the field is an optional, whose
// overload handles null before coming here.
template <class T>
Status DecodeInteger(const JsonValue& value, T& out, std::string_view context, const std::string& path) {
  switch (value.kind) {
    case JsonValue::Kind::String:
      return IntegerStep(value.text.empty() ? std::string_view("0") : std::string_view(value.text), out,
                         context, path);
    case JsonValue::Kind::Number:
      return IntegerStep(value.text, out, context, path);
    case JsonValue::Kind::Null:
      return IntegerStep("0", out, context, path);
    case JsonValue::Kind::Bool:
      return IntegerStep(value.boolean ? "1" : "0", out, context, path);
    default:
      return std::unexpected(Fail(path, "fuzzyIntegerDecoder", "not number or string"));
  }
}

// Parses straight into T, so a float is rounded once and not by way of double. A literal beyond
// the range of T fails like a malformed one: "1e39" is an invalid number for float but fine for
// double. Null and the empty string give 0.
template <class T>
Status DecodeFloat(const JsonValue& value, T& out, std::string_view context, const std::string& path) {
  // The text must be a JSON number: from_chars alone would also take "nan",
  // "inf" and ".5".
  auto parse = [&](std::string_view text) -> Status {
    T parsed{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (!IsJsonNumber(text) || ec != std::errc() || end != text.data() + text.size()) {
      return std::unexpected(Fail(path, std::string(context), fmt::format("invalid number {}", text)));
    }
    out = parsed;
    return {};
  };
  switch (value.kind) {
    case JsonValue::Kind::String:
      if (value.text.empty()) {
        out = 0;
        return {};
      }
      return parse(value.text);
    case JsonValue::Kind::Number:
      return parse(value.text);
    case JsonValue::Kind::Null:
      out = 0;
      return {};
    case JsonValue::Kind::Bool:
      out = value.boolean ? 1 : 0;
      return {};
    default:
      return std::unexpected(Fail(path, std::string(context), "not number or string"));
  }
}

}  // namespace

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

// A nested failure reads like "Items[0].Size: fuzzy decode int32: invalid integer x"; at the root
// the path is empty and is left out together with its colon.
std::string DecodeError::Text() const {
  if (Path.empty()) {
    return fmt::format("{}: {}", Context, Message);
  }
  return fmt::format("{}: {}: {}", Path, Context, Message);
}

Expected<JsonValue> ParseJson(std::string_view text) {
  // The document parser checks the whole text (trailing content included);
  // the tree is then built with the on-demand parser, which keeps number
  // literals as written.
  // It refuses some valid JSON, numbers that no number type holds and
  // escapes of half a surrogate pair; the walk below reads every value
  // itself, checking numbers against the JSON grammar, and decides on those.
  {
    // The enclosing block releases this parser and its padded copy before the second pass makes
    // copies of its own.
    simdjson::dom::parser validator;
    simdjson::padded_string padded(text);
    simdjson::dom::element ignored;
    // The validator stops at its first error. After one of the two tolerated codes, the grammar of
    // the remaining text is checked only by the walk below.
    if (auto error = validator.parse(padded).get(ignored);
        error != simdjson::SUCCESS && error != simdjson::NUMBER_ERROR && error != simdjson::STRING_ERROR) {
      return std::unexpected(ParseFailure(error));
    }
  }
  // Wrapping the document in an array lets scalar documents go through the
  // same path and makes trailing garbage a syntax error.
  std::string wrapped;
  // The three extra bytes are the opening bracket, the newline and the closing bracket.
  wrapped.reserve(text.size() + 3);
  wrapped.append("[");
  wrapped.append(text);
  wrapped.append("\n]");
  // The on-demand values point into this buffer and into the parser, so both must live until Build
  // has copied everything into values.
  simdjson::padded_string padded(wrapped);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document document;
  if (auto error = parser.iterate(padded).get(document)) {
    return std::unexpected(ParseFailure(error));
  }
  simdjson::ondemand::array array;
  if (auto error = document.get_array().get(array)) {
    return std::unexpected(ParseFailure(error));
  }
  std::vector<JsonValue> values;
  for (auto element : array) {
    simdjson::ondemand::value item;
    if (auto error = std::move(element).get(item)) {
      return std::unexpected(ParseFailure(error));
    }
    KELP_TRY(Build(item, values.emplace_back(), 1));
  }
  // Values separated by a comma would show up as several elements of the wrapping array, and blank
  // text as none, so exactly one element has to be left.
  if (values.size() != 1) {
    return std::unexpected(
        Error(values.empty() ? "invalid JSON: empty document" : "invalid JSON: trailing content"));
  }
  return std::move(values.front());
}

// A number is copied as its literal, so 1.50 arrives as "1.50" and a long identifier keeps all its
// digits.
Status DecodeValue(const JsonValue& value, std::string& out, const DecodeOptions&, const std::string& path) {
  switch (value.kind) {
    case JsonValue::Kind::String:
    case JsonValue::Kind::Number:
      out = value.text;
      return {};
    case JsonValue::Kind::Null:
      out.clear();
      return {};
    case JsonValue::Kind::Bool:
      out = value.boolean ? "true" : "false";
      return {};
    default:
      return std::unexpected(Fail(path, "fuzzyStringDecoder", "not number or string or bool"));
  }
}

// Strings are matched by word only: "TRUE" is true and "" is false, but "1" is refused, although
// the number 1 is true.
Status DecodeValue(const JsonValue& value, bool& out, const DecodeOptions&, const std::string& path) {
  switch (value.kind) {
    case JsonValue::Kind::String: {
      std::string lower = utils::ToLower(value.text);
      if (lower == "true") {
        out = true;
      } else if (lower == "false" || lower.empty()) {
        out = false;
      } else {
        return std::unexpected(Fail(path, "fuzzyBoolDecoder", "unsupported bool value: " + lower));
      }
      return {};
    }
    case JsonValue::Kind::Number: {
      // The whole literal must be an integer that fits long long: -2 is true and 0 is false, while
      // 1.0 and 1e0 fail.
      long long number = 0;
      auto [end, ec] = std::from_chars(value.text.data(), value.text.data() + value.text.size(), number);
      if (ec != std::errc() || end != value.text.data() + value.text.size()) {
        return std::unexpected(Fail(path, "fuzzyBoolDecoder", "get value from json.number failed"));
      }
      out = number != 0;
      return {};
    }
    case JsonValue::Kind::Null:
      out = false;
      return {};
    case JsonValue::Kind::Bool:
      out = value.boolean;
      return {};
    default:
      return std::unexpected(Fail(path, "fuzzyBoolDecoder", "not number or string or nil"));
  }
}

Status DecodeValue(const JsonValue& value, float& out, const DecodeOptions&, const std::string& path) {
  return DecodeFloat(value, out, "nullableFuzzyFloat32Decoder", path);
}

Status DecodeValue(const JsonValue& value, double& out, const DecodeOptions&, const std::string& path) {
  return DecodeFloat(value, out, "nullableFuzzyFloat64Decoder", path);
}

// Makes one overload for each built-in type and not for each width: long and long long are
// distinct types even where both have 64 bits. The range check follows the type; the context only
// goes into error messages.
#define KELP_INTEGER_DECODER(type, context)                                                              \
  Status DecodeValue(const JsonValue& value, type& out, const DecodeOptions&, const std::string& path) { \
    return DecodeInteger(value, out, context, path);                                                     \
  }
KELP_INTEGER_DECODER(signed char, "fuzzy decode int8")
KELP_INTEGER_DECODER(unsigned char, "fuzzy decode uint8")
KELP_INTEGER_DECODER(short, "fuzzy decode int16")
KELP_INTEGER_DECODER(unsigned short, "fuzzy decode uint16")
KELP_INTEGER_DECODER(int, "fuzzy decode int32")
KELP_INTEGER_DECODER(unsigned int, "fuzzy decode uint32")
KELP_INTEGER_DECODER(long, "fuzzy decode int64")
KELP_INTEGER_DECODER(unsigned long, "fuzzy decode uint64")
// long long plays the part of the native (64-bit) integer.
KELP_INTEGER_DECODER(long long, "fuzzy decode int")
KELP_INTEGER_DECODER(unsigned long long, "fuzzy decode uint")
#undef KELP_INTEGER_DECODER

Status DecodeValue(const JsonValue& value, JsonRecord& out, const DecodeOptions& options,
                   const std::string& path) {
  // Null leaves the record as it was, unlike the scalar decoders, which reset their target.
  if (value.kind == JsonValue::Kind::Null) {
    return {};
  }
  if (value.kind != JsonValue::Kind::Object) {
    return std::unexpected(Fail(path, "ReadObject", "expect an object"));
  }
  // The bindings refer to fields of out by reference, so the binder must not outlive the record;
  // here it lasts for this call only.
  JsonBinder binder;
  out.BindJson(binder);
  for (const auto& [name, member] : value.members) {
    // Both sides are lowered for the comparison, but the path in errors keeps the spelling of the
    // document.
    const std::string key = options.caseInsensitive ? utils::ToLower(name) : name;
    // The first matching binding wins. Fields without a member in the document keep their values,
    // and when a decoder fails, the fields decoded before it stay written.
    for (const auto& [bound, decoder] : binder.Members()) {
      if ((options.caseInsensitive ? utils::ToLower(bound) : bound) == key) {
        KELP_TRY(decoder(member, options, Join(path, name)));
        break;
      }
    }
  }
  return {};
}

Status DecodeJson(std::string_view text, JsonRecord& record, const DecodeOptions& options) {
  // Parsing finishes before the record is touched, so a syntax error leaves it unchanged.
  KELP_TRY_ASSIGN(JsonValue value, ParseJson(text));
  return DecodeValue(value, record, options, "");
}

}  // namespace kelp::sdk::responses
