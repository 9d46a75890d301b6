// The YAML reader: libfyaml's event parser, whose events are built into a
// YamlDocument here. This is the only file that includes libfyaml.
#include "pkg/util/yaml_document.hpp"

#include "base/text_syntax.hpp"
#include "pkg/util/utf8.hpp"

#include <fmt/format.h>
#include <libfyaml.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_map>

namespace kelp::util {
namespace {

// The place of byte `offset` of UTF-8 text: lines end at LF, CR LF or a lone
// CR, as YAML has it, and columns count characters.
YamlMark MarkAt(std::string_view text, std::size_t offset) {
  YamlMark mark{1, 1};
  for (std::size_t i = 0; i < offset;) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++mark.Line;
      mark.Column = 1;
      ++i;
      continue;
    }
    if (c != '\r') ++mark.Column;
    i += DecodeRune(text.substr(i)).Size;
  }
  return mark;
}

Error ErrorAt(YamlMark mark, std::string_view message) { return Error(YamlPositioned(mark, message)); }

// The encodings a YAML stream may come in, told from its first bytes as
// YAML 1.2 tells them: a byte-order mark, or the NUL bytes that ASCII
// characters have in UTF-16 and UTF-32.
enum class Encoding { Utf8, Utf16Be, Utf16Le, Utf32Be, Utf32Le };

struct Detected {
  Encoding Kind = Encoding::Utf8;
  std::size_t MarkBytes = 0;  // the byte-order mark's
};

Detected DetectEncoding(std::string_view t) {
  const auto at = [&t](std::size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : -1; };
  if (t.starts_with(std::string_view("\0\0\xFE\xFF", 4))) return {Encoding::Utf32Be, 4};
  if (t.starts_with(std::string_view("\xFF\xFE\0\0", 4))) return {Encoding::Utf32Le, 4};
  if (t.starts_with("\xFE\xFF")) return {Encoding::Utf16Be, 2};
  if (t.starts_with("\xFF\xFE")) return {Encoding::Utf16Le, 2};
  if (t.size() >= 4 && at(0) == 0 && at(1) == 0 && at(2) == 0) return {Encoding::Utf32Be, 0};
  if (t.size() >= 4 && at(1) == 0 && at(2) == 0 && at(3) == 0) return {Encoding::Utf32Le, 0};
  if (t.size() >= 2 && at(0) == 0) return {Encoding::Utf16Be, 0};
  if (t.size() >= 2 && at(1) == 0) return {Encoding::Utf16Le, 0};
  return {};
}

// UTF-16 or UTF-32 text as UTF-8. A truncated unit, half a surrogate pair
// or a value beyond Unicode is refused at its place.
Expected<std::string> DecodeWide(std::string_view text, Detected encoding) {
  const bool wide32 = encoding.Kind == Encoding::Utf32Be || encoding.Kind == Encoding::Utf32Le;
  const bool bigEndian = encoding.Kind == Encoding::Utf16Be || encoding.Kind == Encoding::Utf32Be;
  const std::size_t unit = wide32 ? 4 : 2;
  const char* name = wide32 ? "not valid UTF-32" : "not valid UTF-16";
  const auto read = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < unit; ++i) {
      const auto byte = static_cast<unsigned char>(text[at + (bigEndian ? i : unit - 1 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = encoding.MarkBytes; at < text.size(); at += unit) {
    const auto fail = [&] { return MakeError(ErrorAt(MarkAt(out, out.size()), name)); };
    if (text.size() - at < unit) return fail();
    std::uint32_t code = read(at);
    if (!wide32 && code >= 0xD800 && code < 0xDC00) {
      if (text.size() - at < 2 * unit) return fail();
      const std::uint32_t low = read(at + unit);
      if (low < 0xDC00 || low >= 0xE000) return fail();
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      at += unit;
    } else if ((code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) {
      return fail();
    }
    AppendUtf8(out, code);
  }
  return out;
}

// Whether YAML allows the character in a stream: the printable characters,
// the tab and the line breaks.
bool IsYamlCharacter(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Refuses a byte that is not part of valid UTF-8, or a character YAML does
// not allow (a NUL or another control character), at its place. The parser
// would take some of them in (control characters in a block scalar) or drop
// them without a word (a lone byte).
Status CheckCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const DecodedRune rune = DecodeRune(text.substr(i));
    if (!rune.Valid) {
      return MakeError(ErrorAt(MarkAt(text, i), fmt::format("not valid UTF-8 (byte 0x{:02X})",
                                                            static_cast<unsigned char>(text[i]))));
    }
    if (!IsYamlCharacter(rune.Rune)) {
      return MakeError(ErrorAt(MarkAt(text, i), fmt::format("the character U+{:04X} is not allowed in YAML",
                                                            static_cast<std::uint32_t>(rune.Rune))));
    }
    i += rune.Size;
  }
  return {};
}

struct DiagDeleter {
  void operator()(fy_diag* diag) const { fy_diag_destroy(diag); }
};
struct ParserDeleter {
  void operator()(fy_parser* parser) const { fy_parser_destroy(parser); }
};

// Events belong to their parser, which frees them.
class Event {
 public:
  Event(fy_parser* parser, fy_event* event) : m_parser(parser), m_event(event) {}
  ~Event() { fy_parser_event_free(m_parser, m_event); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  fy_event* operator->() const { return m_event; }
  fy_event* Get() const { return m_event; }
  explicit operator bool() const { return m_event != nullptr; }

 private:
  fy_parser* m_parser;
  fy_event* m_event;
};

YamlMark FromParser(const fy_mark* mark) {
  if (mark == nullptr || mark->line < 0 || mark->column < 0) return {};
  return YamlMark{mark->line + 1, mark->column + 1};
}

YamlMark StartOf(fy_event* event) { return FromParser(fy_event_start_mark(event)); }

std::string_view TokenText(fy_token* token) {
  size_t length = 0;
  const char* text = token != nullptr ? fy_token_get_text(token, &length) : nullptr;
  return text != nullptr ? std::string_view(text, length) : std::string_view();
}

constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The text of a single-quoted scalar from its content as written (between
// the quotes): "''" stands for "'", and lines are folded as YAML folds flow
// scalars (a line break between texts is a space, n empty lines are n line
// feeds, blanks around breaks go). The parser's own text of such a scalar
// is wrong where two "''" follow each other ('a''''b' reads as "a'''"), and
// the writer produces that for any text holding "''".
std::string SingleQuotedText(std::string_view raw) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = raw.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(raw.substr(start));
      break;
    }
    lines.push_back(raw.substr(start, end - start));
    start = end + (raw[end] == '\r' && end + 1 < raw.size() && raw[end + 1] == '\n' ? 2 : 1);
  }
  std::string out;
  const auto append = [&out](std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      out.push_back(line[i]);
      if (line[i] == '\'' && i + 1 < line.size() && line[i + 1] == '\'') ++i;
    }
  };
  std::size_t emptyLines = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (i > 0) {
      while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    }
    if (i + 1 < lines.size()) {
      while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    }
    if (i == 0) {
      append(line);
    } else if (line.empty() && i + 1 < lines.size()) {
      ++emptyLines;
    } else {
      out.append(emptyLines == 0 ? std::string(" ") : std::string(emptyLines, '\n'));
      emptyLines = 0;
      append(line);
    }
  }
  return out;
}

// The content of a scalar token as written in `input`.
std::string_view RawText(fy_token* token, std::string_view input) {
  const fy_mark* start = fy_token_start_mark(token);
  const fy_mark* end = fy_token_end_mark(token);
  if (start == nullptr || end == nullptr || start->input_pos > end->input_pos ||
      end->input_pos > input.size()) {
    return {};
  }
  return input.substr(start->input_pos, end->input_pos - start->input_pos);
}

// Whether the text of a scalar without escapes can have come from a stream
// of YAML characters: the parser has been seen to give bytes it never read
// for a block scalar it should have refused.
bool PlausibleWithoutEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const DecodedRune rune = DecodeRune(text.substr(i));
    if (!rune.Valid || !IsYamlCharacter(rune.Rune) || rune.Rune == 0x0D) return false;
    i += rune.Size;
  }
  return true;
}

// What a scalar stands for: null only when it is written plain as one of
// YAML's null words (or is tagged !!null); every other scalar is a text.
// Fails when the parser's text of it cannot be right.
Expected<YamlNode> ScalarNode(fy_event* event, std::string_view input) {
  const fy_event_scalar_data& scalar = event->scalar;
  YamlNode node;
  node.Mark = StartOf(event);
  // An empty scalar has no place of its own; a tag before it has one.
  if (node.Mark.Line == 0 && scalar.tag != nullptr) node.Mark = FromParser(fy_token_start_mark(scalar.tag));
  const fy_scalar_style style = fy_token_scalar_style(scalar.value);
  node.Text = style == FYSS_SINGLE_QUOTED ? SingleQuotedText(RawText(scalar.value, input))
                                          : std::string(TokenText(scalar.value));
  if (style != FYSS_DOUBLE_QUOTED && !PlausibleWithoutEscapes(node.Text)) {
    return MakeError(ErrorAt(node.Mark, "cannot read this scalar"));
  }
  const bool plain = style == FYSS_PLAIN;
  const std::string_view tag = scalar.tag != nullptr ? TokenText(scalar.tag) : std::string_view();
  const bool nullWord = node.Text.empty() || node.Text == "~" || node.Text == "null" || node.Text == "Null" ||
                        node.Text == "NULL";
  if (tag == kNullTag || (scalar.tag == nullptr && plain && nullWord)) {
    node.Kind = YamlKind::Null;
    node.Text.clear();
  } else {
    node.Kind = YamlKind::Text;
    node.MergeKey = node.Text == "<<" && ((scalar.tag == nullptr && plain) || tag == kMergeTag);
  }
  return node;
}

YamlNode CollectionNode(fy_event* event, YamlKind kind) {
  YamlNode node;
  node.Kind = kind;
  node.Mark = StartOf(event);
  return node;
}

fy_token* AnchorOf(fy_event* event) {
  switch (event->type) {
    case FYET_SCALAR:
      return event->scalar.anchor;
    case FYET_SEQUENCE_START:
      return event->sequence_start.anchor;
    case FYET_MAPPING_START:
      return event->mapping_start.anchor;
    default:
      return nullptr;
  }
}

}  // namespace

std::string YamlPositioned(YamlMark mark, std::string_view message) {
  if (mark.Line <= 0) return std::string(message);
  return fmt::format("line {}, column {}: {}", mark.Line, mark.Column, message);
}

const char* YamlKindName(YamlKind kind) {
  switch (kind) {
    case YamlKind::List:
      return "a list";
    case YamlKind::Mapping:
      return "a mapping";
    case YamlKind::Null:
      return "null";
    case YamlKind::Text:
      break;
  }
  return "a text";
}

std::optional<YamlNodeId> YamlDocument::Root() const {
  if (m_roots.empty()) return std::nullopt;
  return m_roots.front();
}

// Builds a YamlDocument from the parser's events, one at a time.
class YamlDocumentBuilder {
 public:
  // `input` is the text parsed, which must outlive the builder.
  YamlDocumentBuilder(const YamlLimits& limits, std::string_view input) : m_limits(limits), m_input(input) {}

  Status Add(fy_event* event) {
    Status added = AddEvent(event);
    if (const YamlMark end = FromParser(fy_event_end_mark(event)); end.Line != 0) m_lastEnd = end;
    return added;
  }

  // Where the parser was after the last event that has a place: the place of
  // what has none.
  YamlMark LastEnd() const { return m_lastEnd; }

  YamlDocument Take() { return std::move(m_document); }

 private:
  Status AddEvent(fy_event* event) {
    switch (event->type) {
      case FYET_DOCUMENT_START:
        m_anchors.clear();  // anchors hold within their document only
        return {};
      case FYET_SCALAR: {
        KELP_TRY_ASSIGN(YamlNode scalar, ScalarNode(event, m_input));
        KELP_TRY(CheckBlockIndentation(event, scalar));
        return AddNode(event, std::move(scalar), false);
      }
      case FYET_SEQUENCE_START:
        return AddNode(event, CollectionNode(event, YamlKind::List), true);
      case FYET_MAPPING_START:
        return AddNode(event, CollectionNode(event, YamlKind::Mapping), true);
      case FYET_SEQUENCE_END:
      case FYET_MAPPING_END: {
        const YamlNodeId done = m_open.back();
        m_open.pop_back();
        m_isOpen[done] = false;
        Attach(done);
        return {};
      }
      case FYET_ALIAS:
        return AddAlias(event);
      default:
        return {};
    }
  }

  Status AddNode(fy_event* event, YamlNode node, bool opens) {
    if (node.Mark.Line == 0) node.Mark = m_lastEnd;
    if (++m_count > m_limits.MaxNodes) {
      return MakeError(ErrorAt(node.Mark, fmt::format("more than {} nodes", m_limits.MaxNodes)));
    }
    const auto id = static_cast<YamlNodeId>(m_document.m_nodes.size());
    m_document.m_nodes.push_back(std::move(node));
    m_isOpen.push_back(opens);
    if (fy_token* anchor = AnchorOf(event)) m_anchors.insert_or_assign(std::string(TokenText(anchor)), id);
    if (!opens) {
      Attach(id);
      return {};
    }
    if (m_open.size() >= m_limits.MaxDepth) {
      return MakeError(ErrorAt(m_document.m_nodes[id].Mark, "nested too deeply"));
    }
    m_open.push_back(id);
    return {};
  }

  Status AddAlias(fy_event* event) {
    // The parser places an alias at its name; the place shown is its "*".
    YamlMark mark = StartOf(event);
    if (mark.Column > 1) --mark.Column;
    if (++m_count > m_limits.MaxNodes) {
      return MakeError(ErrorAt(mark, fmt::format("more than {} nodes", m_limits.MaxNodes)));
    }
    const std::string name(TokenText(event->alias.anchor));
    const auto found = m_anchors.find(name);
    if (found == m_anchors.end()) {
      return MakeError(ErrorAt(mark, fmt::format("unknown anchor \"{}\"", name)));
    }
    // A node that holds an alias of itself would make the document endless.
    if (m_isOpen[found->second]) {
      return MakeError(ErrorAt(mark, fmt::format("alias \"{}\" inside the node it names", name)));
    }
    Attach(found->second);
    return {};
  }

  // The lines of a block scalar that is a value of a block mapping are
  // indented more than the mapping. The parser takes in less indented ones,
  // and so reads the keys that follow into the text (a "region-id: r" under
  // "- name: |", say).
  Status CheckBlockIndentation(fy_event* event, const YamlNode& scalar) const {
    const fy_scalar_style style = fy_token_scalar_style(event->scalar.value);
    if ((style != FYSS_LITERAL && style != FYSS_FOLDED) || m_open.empty()) return {};
    const YamlNode& parent = m_document.m_nodes[m_open.back()];
    if (parent.Kind != YamlKind::Mapping || parent.Items.size() % 2 == 0 || parent.Mark.Line == 0) return {};
    const fy_mark* start = fy_token_start_mark(event->scalar.value);
    const fy_mark* end = fy_token_end_mark(event->scalar.value);
    if (start == nullptr || end == nullptr || end->input_pos > m_input.size()) return {};
    // The indentation of the first line of the text that holds more than
    // blanks; an empty text has none.
    int indentation = 0;
    for (std::size_t i = start->input_pos; i < end->input_pos; ++i) {
      const char c = m_input[i];
      if (c == ' ') {
        ++indentation;
      } else if (c == '\n' || c == '\r') {
        indentation = 0;
      } else {
        if (indentation < parent.Mark.Column) {
          return MakeError(
              ErrorAt(scalar.Mark, "the lines of a block scalar must be indented more than its mapping"));
        }
        return {};
      }
    }
    return {};
  }

  // Puts a finished node into the list or mapping open around it, or makes
  // it the root of its document.
  void Attach(YamlNodeId id) {
    if (m_open.empty()) {
      m_document.m_roots.push_back(id);
    } else {
      m_document.m_nodes[m_open.back()].Items.push_back(id);
    }
  }

  const YamlLimits& m_limits;
  std::string_view m_input;
  YamlDocument m_document;
  std::vector<YamlNodeId> m_open;  // lists and mappings not ended yet
  std::vector<bool> m_isOpen;      // by node
  std::unordered_map<std::string, YamlNodeId> m_anchors;
  std::size_t m_count = 0;
  YamlMark m_lastEnd{1, 1};
};

namespace {

// The parser's first error, as its diagnostics place it (they count from
// 1). A few errors are not collected but only written out, without a place:
// their text is `written`, and they are placed where the parser stopped.
Error ParserError(fy_diag* diag, std::string_view written, YamlMark stopped) {
  void* iterator = nullptr;
  const fy_diag_error* first = nullptr;
  while (const fy_diag_error* error = fy_diag_errors_iterate(diag, &iterator)) {
    if (first == nullptr || (first->type < FYET_ERROR && error->type >= FYET_ERROR)) first = error;
    if (first->type >= FYET_ERROR) break;
  }
  if (first != nullptr && first->msg != nullptr && first->line > 0) {
    return ErrorAt(YamlMark{first->line, std::max(first->column, 1)}, first->msg);
  }
  std::string_view message =
      first != nullptr && first->msg != nullptr ? std::string_view(first->msg) : written;
  if (const auto label = message.find("]: "); message.starts_with('[') && label != std::string_view::npos) {
    message.remove_prefix(label + 3);
  }
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.remove_suffix(1);
  return ErrorAt(stopped, message.empty() ? "not valid YAML" : message);
}

Expected<YamlDocument> ParseUtf8(std::string_view text, const YamlLimits& limits) {
  fy_diag_cfg diagConfig{};
  fy_diag_cfg_default(&diagConfig);
  diagConfig.fp = nullptr;
  std::string written;
  diagConfig.user = &written;
  diagConfig.output_fn = [](fy_diag*, void* user, const char* piece, size_t length) {
    auto& out = *static_cast<std::string*>(user);
    if (out.size() < 1000) out.append(piece, std::min<size_t>(length, 1000));
  };
  diagConfig.colorize = false;
  const std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&diagConfig));
  if (!diag) return MakeError("cannot start the YAML parser");
  fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg config{};
  config.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_AUTO | FYPCF_JSON_NONE);
  config.diag = diag.get();
  const std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&config));
  if (!parser || fy_parser_set_string(parser.get(), text.data(), text.size()) != 0) {
    return MakeError("cannot start the YAML parser");
  }
  YamlDocumentBuilder builder(limits, text);
  bool ended = false;
  while (true) {
    const Event event(parser.get(), fy_parser_parse(parser.get()));
    if (!event) break;
    if (event->type == FYET_STREAM_END) ended = true;
    KELP_TRY(builder.Add(event.Get()));
  }
  if (!ended || fy_parser_get_stream_error(parser.get()) || fy_diag_got_error(diag.get())) {
    return MakeError(ParserError(diag.get(), written, builder.LastEnd()));
  }
  return builder.Take();
}

// The place right after the dash of an empty list item that the parser
// refused with `error`, if that is what it refused. libfyaml 0.7.12 fails
// on an empty item of a list written at the indentation of its key
// ("contexts:\n-\n- name: a") with "did not find expected node content" at
// the line after the item.
std::optional<std::size_t> RefusedEmptyItem(std::string_view text, const std::string& error) {
  int line = 0;
  int column = 0;
  int consumed = 0;
  if (std::sscanf(error.c_str(), "line %d, column %d: %n", &line, &column, &consumed) != 2 ||
      std::string_view(error).substr(static_cast<std::size_t>(consumed)) !=
          "did not find expected node content") {
    return std::nullopt;
  }
  std::vector<std::size_t> starts{0};  // of the lines up to the refused one
  for (std::size_t i = 0; i < text.size() && static_cast<int>(starts.size()) < line; ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  if (static_cast<int>(starts.size()) < line) return std::nullopt;
  const auto lineAt = [&](std::size_t index) {
    const std::size_t start = starts[index];
    const std::size_t end = index + 1 < starts.size() ? starts[index + 1] - 1 : text.find('\n', start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  };
  const auto indentation = [](std::string_view l) { return std::min(l.find_first_not_of(' '), l.size()); };
  const auto rest = [](std::string_view l) {
    const std::size_t first = l.find_first_not_of(" \t\r");
    return first == std::string_view::npos ? std::string_view() : l.substr(first);
  };
  const std::size_t refusedIndentation = indentation(lineAt(static_cast<std::size_t>(line - 1)));
  for (int index = line - 2; index >= 0; --index) {
    const std::string_view previous = lineAt(static_cast<std::size_t>(index));
    const std::string_view content = rest(previous);
    if (content.empty() || content.front() == '#') continue;  // blank or a comment
    const std::string_view afterDash = rest(content.substr(1));
    if (content.front() != '-' || indentation(previous) != refusedIndentation ||
        (!afterDash.empty() && afterDash.front() != '#') ||
        (content.size() > 1 && content[1] != ' ' && content[1] != '\t' && content[1] != '\r')) {
      return std::nullopt;
    }
    return starts[static_cast<std::size_t>(index)] + refusedIndentation + 1;
  }
  return std::nullopt;
}

// Parses UTF-8 text; empty list items the parser refuses (RefusedEmptyItem)
// are written as "- ~" and the text parsed again, a bounded number of times.
// A text the parser takes is never changed.
Expected<YamlDocument> ParseWithEmptyItems(std::string_view text, const YamlLimits& limits) {
  constexpr int kMaxRetries = 100;
  constexpr std::size_t kMaxReparsedBytes = 64u << 20;
  Expected<YamlDocument> document = ParseUtf8(text, limits);
  std::string patched;
  for (int retry = 1; !document && retry <= kMaxRetries && retry * text.size() <= kMaxReparsedBytes;
       ++retry) {
    const std::string_view current = patched.empty() ? text : std::string_view(patched);
    const auto dash = RefusedEmptyItem(current, document.error().Message());
    if (!dash) break;
    if (patched.empty()) patched = std::string(text);
    patched.insert(*dash, " ~");
    document = ParseUtf8(patched, limits);
  }
  return document;
}

}  // namespace

Expected<YamlDocument> ParseYaml(std::string_view text, const YamlLimits& limits) {
  const Detected encoding = DetectEncoding(text);
  if (encoding.Kind != Encoding::Utf8) {
    KELP_TRY_ASSIGN(const std::string decoded, DecodeWide(text, encoding));
    KELP_TRY(CheckCharacters(decoded));
    return ParseWithEmptyItems(decoded, limits);
  }
  KELP_TRY(CheckCharacters(text));
  return ParseWithEmptyItems(text, limits);
}

}  // namespace kelp::util
