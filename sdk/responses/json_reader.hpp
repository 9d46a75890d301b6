#pragma once

#include "base/error.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelp::sdk::responses {

// A parsed JSON value. Numbers keep their literal text as written (1.50
// stays "1.50"); object members keep their order.
struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };

  // Defined in the .cpp, where the type is complete: clang rejects the
  // implicit ones, which need the member pairs (of this type) complete.
  JsonValue();
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a string's text or a number's literal
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;
};

// Parses one complete JSON document.
Expected<JsonValue> ParseJson(std::string_view text);

// A decoding failure: the decoder that failed (context), what went wrong,
// and the member path where it happened.
class DecodeError : public ErrorDetail {
 public:
  DecodeError(std::string path, std::string context, std::string message)
      : Path(std::move(path)), Context(std::move(context)), Message(std::move(message)) {}
  std::string Text() const override;

  std::string Path;
  std::string Context;
  std::string Message;
};

class JsonBinder;

// A record that the lenient reader can fill: it binds each of its members
// to a JSON member name.
class JsonRecord {
 public:
  virtual ~JsonRecord() = default;
  virtual void BindJson(JsonBinder& binder) = 0;
};

struct DecodeOptions {
  // Match member names without regard to letter case (the location
  // service's answers); typed responses match exactly.
  bool caseInsensitive = false;
  // A single value where a list is expected counts as a one-element list
  // (repeated XML elements turn into lists only when they repeat).
  bool singleAsList = false;
};

// The lenient decoders, one per target type. Each fails with a DecodeError.
Status DecodeValue(const JsonValue& value, std::string& out, const DecodeOptions& options,
                   const std::string& path);
Status DecodeValue(const JsonValue& value, bool& out, const DecodeOptions& options, const std::string& path);
Status DecodeValue(const JsonValue& value, float& out, const DecodeOptions& options, const std::string& path);
Status DecodeValue(const JsonValue& value, double& out, const DecodeOptions& options,
                   const std::string& path);
Status DecodeValue(const JsonValue& value, signed char& out, const DecodeOptions& options,
                   const std::string& path);
Status DecodeValue(const JsonValue& value, unsigned char& out, const DecodeOptions& options,
                   const std::string& path);
Status DecodeValue(const JsonValue& value, short& out, const DecodeOptions& options, const std::string& path);
Status DecodeValue(const JsonValue& value, unsigned short& out, const DecodeOptions& options,
                   const std::string& path);
Status DecodeValue(const JsonValue& value, int& out, const DecodeOptions& options, const std::string& path);
Status DecodeValue(const JsonValue& value, unsigned int& out, const DecodeOptions& options,
                   const std::string& path);
Status DecodeValue(const JsonValue& value, long& out, const DecodeOptions& options, const std::string& path);
Status DecodeValue(const JsonValue& value, unsigned long& out, const DecodeOptions& options,
                   const std::string& path);
Status DecodeValue(const JsonValue& value, long long& out, const DecodeOptions& options,
                   const std::string& path);
Status DecodeValue(const JsonValue& value, unsigned long long& out, const DecodeOptions& options,
                   const std::string& path);
Status DecodeValue(const JsonValue& value, JsonRecord& out, const DecodeOptions& options,
                   const std::string& path);

template <class T>
Status DecodeValue(const JsonValue& value, std::vector<T>& out, const DecodeOptions& options,
                   const std::string& path);
template <class T>
Status DecodeValue(const JsonValue& value, std::optional<T>& out, const DecodeOptions& options,
                   const std::string& path);

// Collects a record's member bindings: Bind("Name", m_name) and so on.
class JsonBinder {
 public:
  using Decoder = std::function<Status(const JsonValue&, const DecodeOptions&, const std::string&)>;

  template <class T>
  void Bind(std::string name, T& field) {
    m_members.emplace_back(std::move(name), [&field](const JsonValue& value, const DecodeOptions& options,
                                                     const std::string& path) {
      return DecodeValue(value, field, options, path);
    });
  }

  const std::vector<std::pair<std::string, Decoder>>& Members() const { return m_members; }

 private:
  std::vector<std::pair<std::string, Decoder>> m_members;
};

template <class T>
Status DecodeValue(const JsonValue& value, std::vector<T>& out, const DecodeOptions& options,
                   const std::string& path) {
  if (value.kind == JsonValue::Kind::Null) {
    out.clear();
    return {};
  }
  if (value.kind != JsonValue::Kind::Array) {
    if (options.singleAsList) {
      out.clear();
      return DecodeValue(value, out.emplace_back(), options, path + "[0]");
    }
    return std::unexpected(Error(std::make_shared<const DecodeError>(path, "ReadArray", "expect an array")));
  }
  out.clear();
  out.resize(value.items.size());
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    KELP_TRY(DecodeValue(value.items[i], out[i], options, path + "[" + std::to_string(i) + "]"));
  }
  return {};
}

template <class T>
Status DecodeValue(const JsonValue& value, std::optional<T>& out, const DecodeOptions& options,
                   const std::string& path) {
  if (value.kind == JsonValue::Kind::Null) {
    out.reset();
    return {};
  }
  if (!out) {
    out.emplace();
  }
  return DecodeValue(value, *out, options, path);
}

// Parses a document and fills the record; members without a matching
// record member are ignored.
Status DecodeJson(std::string_view text, JsonRecord& record, const DecodeOptions& options = {});

}  // namespace kelp::sdk::responses
