/*
 * Parses XML in one forward pass by recursive descent and builds a JsonValue tree of strings,
 * objects and lists, so numbers stay text. The helpers share one cursor, m_pos: Document skips
 * what stands before the root, and Element reads one element, calling itself for each nested one.
 * An element's name travels back through a reference parameter, beside the returned value, and the
 * parent uses it as the member key. The first error ends the parse and carries the cursor's byte
 * offset.
 */
#include "sdk/responses/xml_reader.hpp"

#include "base/text_syntax.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kelp::sdk::responses {

namespace {

// Bounds the recursion of Element and so the stack that nested input can use. The root counts as
// level 1, so 256 levels parse and a start tag at level 257 fails.
constexpr int kMaxDepth = 256;

class XmlParser {
 public:
  explicit XmlParser(std::string_view text) : m_text(text) {}

  // The root's name is read but not returned: a root r holding one child a with the text 1 gives
  // an object with the single member a. Empty input fails at the check for the root.
  Expected<JsonValue> Document() {
    KELP_TRY(SkipMisc());
    if (!Peek('<')) {
      return Fail("expected the root element");
    }
    std::string name;
    KELP_TRY_ASSIGN(JsonValue root, Element(name, 1));
    KELP_TRY(SkipMisc());
    if (m_pos != m_text.size()) {
      return Fail("content after the root element");
    }
    return root;
  }

 private:
  std::unexpected<Error> Fail(std::string_view what) const {
    return MakeError(fmt::format("invalid XML at byte {}: {}", m_pos, what));
  }

  bool Peek(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }
  // The cursor stays within the text or exactly at its end, so substr cannot throw; at the end
  // this is false for a non-empty s.
  bool StartsWith(std::string_view s) const { return m_text.substr(m_pos).starts_with(s); }

  void SkipSpace() {
    while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])) != 0) ++m_pos;
  }

  Status SkipUntil(std::string_view end) {
    auto found = m_text.find(end, m_pos);
    if (found == std::string_view::npos) {
      return Fail(fmt::format("missing {}", end));
    }
    m_pos = found + end.size();
    return {};
  }

  // White space, comments, declarations and processing instructions.
  Status SkipMisc() {
    while (true) {
      SkipSpace();
      if (StartsWith("<?")) {
        KELP_TRY(SkipUntil("?>"));
      } else if (StartsWith("<!--")) {
        KELP_TRY(SkipUntil("-->"));
      } else if (StartsWith("<!") && !StartsWith("<![CDATA[")) {
        // CDATA also begins with these two characters but is content, so it is left for Element to
        // read.
        KELP_TRY(SkipUntil(">"));
      } else {
        return {};
      }
    }
  }

  // Stops at a delimiter without checking which characters a name may hold. The result can be
  // empty, which Element rejects for a start tag.
  std::string Name() {
    std::size_t start = m_pos;
    while (m_pos < m_text.size()) {
      char c = m_text[m_pos];
      if (std::isspace(static_cast<unsigned char>(c)) != 0 || c == '>' || c == '/' || c == '=') break;
      ++m_pos;
    }
    return std::string(m_text.substr(start, m_pos - start));
  }

  // Works on a run of text that the cursor has not passed yet, so an error here reports the byte
  // where the run starts, not that of the entity.
  Expected<std::string> Decode(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out.push_back(raw[i]);
        continue;
      }
      auto semi = raw.find(';', i);
      if (semi == std::string_view::npos) {
        return Fail("unterminated entity");
      }
      std::string_view entity = raw.substr(i + 1, semi - i - 1);
      if (entity == "lt")
        out.push_back('<');
      else if (entity == "gt")
        out.push_back('>');
      else if (entity == "amp")
        out.push_back('&');
      else if (entity == "quot")
        out.push_back('"');
      else if (entity == "apos")
        out.push_back('\'');
      else if (entity.starts_with("#")) {
        unsigned code = 0;
        bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
        std::string_view digits = entity.substr(hex ? 2 : 1);
        // For the entity #x41 the digits are 41 in base 16, giving 65, the letter A. The end check
        // rejects trailing characters as in #12z, and from_chars itself reports missing digits or
        // a number too large for code.
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        if (ec != std::errc() || end != digits.data() + digits.size() || code > 0x10FFFF) {
          return Fail("bad character reference");
        }
        AppendUtf8(out, code);
      } else {
        return Fail("unknown entity");
      }
      // The loop's own increment then steps past the semicolon.
      i = semi;
    }
    return out;
  }

  // Expects the cursor on the opening bracket and leaves it just past the element's end. The name
  // is set before the content is read, because the end tag is compared with it.
  Expected<JsonValue> Element(std::string& name, int depth) {
    if (depth > kMaxDepth) {
      return Fail("nesting too deep");
    }
    ++m_pos;  // '<'
    name = Name();
    if (name.empty()) {
      return Fail("missing element name");
    }
    // Attributes are not read; skip to the end of the start tag, minding quotes.
    char quote = 0;
    while (m_pos < m_text.size()) {
      char c = m_text[m_pos];
      // Inside quotes only the same quote character counts, so a closing bracket or an apostrophe
      // within a double-quoted attribute value does not end the tag.
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>' || (c == '/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '>')) {
        break;
      }
      ++m_pos;
    }
    if (m_pos >= m_text.size()) {
      return Fail("unterminated start tag");
    }
    JsonValue value;
    value.kind = JsonValue::Kind::String;
    // The scan stops at a slash only when a closing bracket follows, so skipping two characters is
    // within bounds. A self-closed element is a string with no text, the same as an empty pair of
    // tags.
    if (m_text[m_pos] == '/') {
      m_pos += 2;
      return value;
    }
    ++m_pos;
    std::string text;
    std::vector<std::pair<std::string, JsonValue>> children;
    while (true) {
      if (m_pos >= m_text.size()) {
        return Fail(fmt::format("element {} is not closed", name));
      }
      if (StartsWith("</")) {
        m_pos += 2;
        std::string closing = Name();
        SkipSpace();
        if (closing != name || !Peek('>')) {
          return Fail(fmt::format("mismatched end tag for {}", name));
        }
        ++m_pos;
        break;
      }
      // This test and the one for comments must come before the plain bracket test, which would
      // take either for a child element. CDATA text is copied as it stands, without decoding
      // entities.
      if (StartsWith("<![CDATA[")) {
        m_pos += 9;
        auto end = m_text.find("]]>", m_pos);
        if (end == std::string_view::npos) return Fail("unterminated CDATA");
        text.append(m_text.substr(m_pos, end - m_pos));
        m_pos = end + 3;
      } else if (StartsWith("<!--") || StartsWith("<?")) {
        KELP_TRY(SkipMisc());
      } else if (Peek('<')) {
        std::string childName;
        KELP_TRY_ASSIGN(JsonValue child, Element(childName, depth + 1));
        children.emplace_back(std::move(childName), std::move(child));
      } else {
        auto next = m_text.find('<', m_pos);
        if (next == std::string_view::npos) next = m_text.size();
        KELP_TRY_ASSIGN(std::string decoded, Decode(m_text.substr(m_pos, next - m_pos)));
        text += decoded;
        m_pos = next;
      }
    }
    // Text is kept just for an element without children. Beside children it is dropped, which also
    // discards the line breaks and indentation between them.
    if (children.empty()) {
      value.text = std::move(text);
      return value;
    }
    value.kind = JsonValue::Kind::Object;
    for (auto& [childName, child] : children) {
      auto it = std::find_if(value.members.begin(), value.members.end(),
                             [&](const auto& member) { return member.first == childName; });
      if (it == value.members.end()) {
        value.members.emplace_back(childName, std::move(child));
      } else {
        // Element itself returns strings or objects, so an array here is a list begun by an
        // earlier repeat. Children b=1, b=2, b=3 first store 1 as a plain value, then wrap it as
        // [1] and append 2, then append 3. A child that occurs once stays a plain value, so
        // callers must accept both shapes.
        if (it->second.kind != JsonValue::Kind::Array || !it->second.members.empty()) {
          JsonValue list;
          list.kind = JsonValue::Kind::Array;
          list.items.push_back(std::move(it->second));
          it->second = std::move(list);
        }
        it->second.items.push_back(std::move(child));
      }
    }
    return value;
  }

  // A view, not a copy: the caller's text must outlive the parser, which ParseXml ensures by using
  // it within one call.
  std::string_view m_text;
  std::size_t m_pos = 0;
};

}  // namespace

Expected<JsonValue> ParseXml(std::string_view text) { return XmlParser(text).Document(); }

}  // namespace kelp::sdk::responses
