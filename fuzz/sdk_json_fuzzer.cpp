// The client library's lenient JSON reader. A parsed tree written back as
// JSON must parse to the same tree (numbers keep their literal text, member
// order and duplicates are kept), and the lenient decoders must fill a
// record of every supported field type, with and without case-insensitive
// names and single values as lists, without crashing or overflowing.
#include "fuzz/fuzz_check.hpp"
#include "sdk/responses/json_reader.hpp"

#include <optional>
#include <string>
#include <vector>

namespace {

using kelp::sdk::responses::JsonValue;

// Appends the text as a JSON string literal. Quotes and backslashes get a backslash, bytes below
// 0x20 become a four-digit escape, and everything else, including bytes of 0x80 and up, is copied
// unchanged, so the parser must give back exactly these bytes.
void WriteString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 is negative and would pass the "< 0x20" test
    // below; the unsigned copy keeps it out of the escape branch and keeps the table indexes
    // within 0 to 15.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// Appends the value to the text already in out, calling itself for nested values, so the recursion
// goes as deep as the parsed tree.
void Write(std::string& out, const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null: out += "null"; return;
    case JsonValue::Kind::Bool: out += value.boolean ? "true" : "false"; return;
    // The stored literal goes out as it is; converting it to a number and back could turn 1.0 into
    // 1, and Same would then report a difference.
    case JsonValue::Kind::Number: out += value.text; return;
    case JsonValue::Kind::String: WriteString(out, value.text); return;
    case JsonValue::Kind::Array:
      out.push_back('[');
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out.push_back(',');
        Write(out, value.items[i]);
      }
      out.push_back(']');
      return;
    case JsonValue::Kind::Object:
      out.push_back('{');
      for (std::size_t i = 0; i < value.members.size(); ++i) {
        if (i > 0) out.push_back(',');
        WriteString(out, value.members[i].first);
        out.push_back(':');
        Write(out, value.members[i].second);
      }
      out.push_back('}');
      return;
  }
}

// Compares every field whatever the kind is, so a field the kind doesn't use must match too.
// Numbers are compared as text: 1.0 and 1 differ.
bool Same(const JsonValue& a, const JsonValue& b) {
  // Equal sizes are settled here, since both loops below index b with positions taken from a.
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text || a.items.size() != b.items.size() ||
      a.members.size() != b.members.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!Same(a.items[i], b.items[i])) return false;
  }
  // Members are matched by position rather than looked up by name, which makes a changed order or
  // a lost duplicate count as a difference.
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].first != b.members[i].first || !Same(a.members[i].second, b.members[i].second)) return false;
  }
  return true;
}

// A record that contains a list of its own type, so nested input drives the decoder through
// records at several depths.
struct Inner : kelp::sdk::responses::JsonRecord {
  std::string Text;
  long long Number = 0;
  std::vector<Inner> Children;
  void BindJson(kelp::sdk::responses::JsonBinder& binder) override {
    binder.Bind("Text", Text);
    binder.Bind("Number", Number);
    binder.Bind("Children", Children);
  }
};

struct Everything : kelp::sdk::responses::JsonRecord {
  std::string Text;
  bool Flag = false;
  float Float = 0;
  double Double = 0;
  signed char Int8 = 0;
  unsigned char Uint8 = 0;
  short Int16 = 0;
  unsigned short Uint16 = 0;
  int Int32 = 0;
  unsigned int Uint32 = 0;
  // long and long long are distinct types in C++ even where they have the same width, so Int64 and
  // Int, like Uint64 and Uint, are bound separately.
  long Int64 = 0;
  unsigned long Uint64 = 0;
  long long Int = 0;
  unsigned long long Uint = 0;
  std::vector<std::string> Texts;
  std::vector<int> Numbers;
  std::optional<int> Maybe;
  std::optional<std::vector<double>> MaybeList;
  Inner Record;
  std::vector<Inner> Records;
  void BindJson(kelp::sdk::responses::JsonBinder& binder) override {
    binder.Bind("Text", Text);
    binder.Bind("Flag", Flag);
    binder.Bind("Float", Float);
    binder.Bind("Double", Double);
    binder.Bind("Int8", Int8);
    binder.Bind("Uint8", Uint8);
    binder.Bind("Int16", Int16);
    binder.Bind("Uint16", Uint16);
    binder.Bind("Int32", Int32);
    binder.Bind("Uint32", Uint32);
    binder.Bind("Int64", Int64);
    binder.Bind("Uint64", Uint64);
    binder.Bind("Int", Int);
    binder.Bind("Uint", Uint);
    binder.Bind("Texts", Texts);
    binder.Bind("Numbers", Numbers);
    binder.Bind("Maybe", Maybe);
    binder.Bind("MaybeList", MaybeList);
    binder.Bind("Record", Record);
    binder.Bind("Records", Records);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = kelp::fuzz::AsText(data, size);
  auto parsed = kelp::sdk::responses::ParseJson(input);
  if (!parsed) return 0;

  std::string written;
  Write(written, *parsed);
  auto again = kelp::sdk::responses::ParseJson(written);
  // The text is printed before the check, because a failed check traps and nothing after it would
  // run.
  if (!again) {
    std::fprintf(stderr, "written JSON does not parse: %s\n%s\n", again.error().Message().c_str(),
                 written.c_str());
  }
  KELP_FUZZ_CHECK(again.has_value());
  KELP_FUZZ_CHECK(Same(*parsed, *again));

  for (const bool caseInsensitive : {false, true}) {
    for (const bool singleAsList : {false, true}) {
      // A fresh record for each of the four option combinations, so no value filled in by one pass
      // is left for the next.
      Everything record;
      kelp::sdk::responses::DecodeOptions options;
      options.caseInsensitive = caseInsensitive;
      options.singleAsList = singleAsList;
      auto status = kelp::sdk::responses::DecodeValue(*parsed, record, options, "");
      // Decoding may fail, for instance when the input's types don't fit the record; the only
      // demand is that a failure carries a message.
      if (!status) KELP_FUZZ_CHECK(!status.error().Message().empty());
    }
  }
  return 0;
}
