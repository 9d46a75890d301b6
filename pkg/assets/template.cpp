/*
 * Parses a small text template into a list of literal and action nodes, then renders that list
 * with a text map, an Opts record or no data. Template::Parse walks the text from one "{{" to the
 * next and hands the inside of an action to an ActionParser, which returns the position after "}}"
 * and the line reached there. Execute looks up a value per action and passes it through the
 * default stages in order. Syntax errors therefore come from Parse, and an unknown Opts field from
 * Execute.
 */
#include "pkg/assets/template.hpp"

#include "base/quote.hpp"

#include <fmt/format.h>

#include <optional>

namespace kelp::assets {
namespace {

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the inside of one action, from just after "{{" to just after "}}".
class ActionParser {
 public:
  // Name and text are referenced, not copied, so both must outlive the parser. pos must not lie
  // beyond the end of text, because AtClose calls substr, which throws for such a position.
  ActionParser(const std::string& name, std::string_view text, std::size_t pos, int line)
      : m_name(name), m_text(text), m_pos(pos), m_line(line) {}

  // Parses "<.key> (| default "<literal>")*" followed by "}}".
  Expected<std::size_t> Parse(std::string& key, std::vector<std::string>& defaults) {
    SkipSpaces();
    if (AtClose()) return Fail("empty action");
    if (AtEnd()) return Fail("unclosed action");
    if (m_text[m_pos] != '.' || m_pos + 1 >= m_text.size() || !IsIdentStart(m_text[m_pos + 1])) {
      return Fail(fmt::format("unexpected {} in action; want a data reference such as .key", NextToken()));
    }
    ++m_pos;
    key = ReadIdent();
    while (true) {
      SkipSpaces();
      if (AtEnd()) return Fail("unclosed action");
      if (AtClose()) {
        m_pos += 2;
        return m_pos;
      }
      if (m_text[m_pos] != '|') {
        return Fail(fmt::format("unexpected {} after .{}; want \"|\" or \"}}}}\"", NextToken(), key));
      }
      ++m_pos;
      SkipSpaces();
      if (AtEnd()) return Fail("unclosed action");
      if (!IsIdentStart(m_text[m_pos])) {
        return Fail(fmt::format("unexpected {} after \"|\"; want a function name", NextToken()));
      }
      const std::string function = ReadIdent();
      if (function != "default") return Fail(fmt::format("function {} not defined", Quote(function)));
      SkipSpaces();
      if (AtEnd() || m_text[m_pos] != '"') {
        return Fail(AtEnd() ? "unclosed action" : "default takes exactly one quoted literal");
      }
      std::string literal;
      KELP_TRY(ReadQuoted(literal));
      defaults.push_back(std::move(literal));
      SkipSpaces();
      // Reaching the end of the text is let through, because the next round of the loop reports it
      // as an unclosed action.
      if (!AtEnd() && !AtClose() && m_text[m_pos] != '|') {
        return Fail("default takes exactly one quoted literal");
      }
    }
  }

  int Line() const { return m_line; }

 private:
  bool AtEnd() const { return m_pos >= m_text.size(); }
  bool AtClose() const { return m_text.substr(m_pos, 2) == "}}"; }

  void SkipSpaces() {
    while (!AtEnd() && IsSpace(m_text[m_pos])) {
      // Counting here is enough to keep m_line right: identifiers hold no newline, and ReadQuoted
      // fails on a raw one.
      if (m_text[m_pos] == '\n') ++m_line;
      ++m_pos;
    }
  }

  std::string ReadIdent() {
    const std::size_t start = m_pos;
    while (!AtEnd() && IsIdentChar(m_text[m_pos])) ++m_pos;
    return std::string(m_text.substr(start, m_pos - start));
  }

  std::string NextToken() const {
    std::size_t end = m_pos;
    while (end < m_text.size() && !IsSpace(m_text[end]) && m_text.substr(end, 2) != "}}") ++end;
    // With "{{ .a | }}" the position is already at the closing braces and nothing would be taken,
    // so one character is quoted and the message shows "}".
    if (end == m_pos) end = m_pos + 1;
    return Quote(m_text.substr(m_pos, end - m_pos));
  }

  // A double-quoted literal with the escapes \" \\ \n \t.
  Status ReadQuoted(std::string& out) {
    ++m_pos;
    // This loop consumes "}}" like ordinary characters, so a literal can contain it without
    // closing the action.
    while (true) {
      if (AtEnd() || m_text[m_pos] == '\n') return Fail("unterminated quoted string");
      const char c = m_text[m_pos++];
      if (c == '"') return {};
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (AtEnd()) return Fail("unterminated quoted string");
      const char escaped = m_text[m_pos++];
      switch (escaped) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        default:
          return Fail(fmt::format("unknown escape sequence \\{} in quoted string", escaped));
      }
    }
  }

  // std::unexpected converts to the results of both Parse and ReadQuoted, so one helper serves the
  // two.
  std::unexpected<Error> Fail(const std::string& what) const {
    return MakeError(fmt::format("template: {}:{}: {}", m_name, m_line, what));
  }

  const std::string& m_name;
  std::string_view m_text;
  std::size_t m_pos;
  int m_line;
};

int CountLines(std::string_view text) {
  int lines = 0;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

}  // namespace

std::string defaultValue(std::string_view fallback, const std::string* value) {
  if (value == nullptr || value->empty()) return std::string(fallback);
  return *value;
}

Expected<Template> Template::Parse(std::string name, std::string_view text) {
  Template tmpl;
  tmpl.m_name = std::move(name);
  int line = 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find("{{", pos);
    const std::size_t literalEnd = open == std::string_view::npos ? text.size() : open;
    if (literalEnd > pos) {
      // The node gets the line where the text begins, and line moves on afterwards: for "a\nb {{
      // .x" it goes from 1 to 2, which is what the error for the action names.
      tmpl.m_nodes.push_back(Node{false, std::string(text.substr(pos, literalEnd - pos)), {}, line});
      line += CountLines(text.substr(pos, literalEnd - pos));
    }
    if (open == std::string_view::npos) break;

    Node node;
    node.isAction = true;
    node.line = line;
    ActionParser parser(tmpl.m_name, text, open + 2, line);
    // pos jumps past the closing braces, so a "{{" inside a quoted literal is not taken for a new
    // action.
    KELP_TRY_ASSIGN(pos, parser.Parse(node.text, node.defaults));
    line = parser.Line();
    tmpl.m_nodes.push_back(std::move(node));
  }
  return tmpl;
}

Expected<std::string> Template::Execute(const TemplateData& data) const {
  std::string out;
  for (const Node& node : m_nodes) {
    if (!node.isAction) {
      out += node.text;
      continue;
    }
    std::optional<std::string> value;
    if (const auto* map = std::get_if<TextMap>(&data)) {
      if (const auto it = map->find(node.text); it != map->end()) value = it->second;
    } else if (const auto* opts = std::get_if<Opts>(&data)) {
      if (node.text == "Registry") {
        value = opts->Registry;
      } else if (node.text == "Image") {
        value = opts->Image;
      } else {
        // This returns before the default stages run, so a fallback cannot hide a misspelt Opts
        // field.
        return MakeError(fmt::format("template: {}:{}: can't evaluate field {} in type Opts", m_name,
                                     node.line, node.text));
      }
    }
    for (const std::string& fallback : node.defaults) {
      // defaultValue builds its result before value is assigned, so the pointer into value still
      // holds while it is read. For an empty key with default "" and then default "y", the first
      // stage gives an empty text and the second gives y.
      value = defaultValue(fallback, value ? &*value : nullptr);
    }
    if (value) out += *value;
  }
  return out;
}

}  // namespace kelp::assets
