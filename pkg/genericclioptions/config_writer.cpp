#include "pkg/genericclioptions/config_writer.hpp"

#include "pkg/genericclioptions/client_config.hpp"
#include "pkg/genericclioptions/config_lock.hpp"
#include "pkg/util/atomic_file.hpp"
#include "pkg/util/homedir/homedir.hpp"
#include "pkg/util/read_file.hpp"
#include "pkg/util/utf8.hpp"
#include "pkg/util/yaml_quote.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelp::genericclioptions {
namespace {

constexpr std::size_t kLineWidth = 80;

// Bytes that are not UTF-8 count as not printable: only the escapes of a
// double-quoted scalar can write them.
bool AllPrintable(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const util::DecodedRune r = util::DecodeRune(text.substr(i));
    if (!r.Valid || !util::IsYamlPrintable(r.Rune)) return false;
    i += r.Size;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Texts that a YAML 1.1 or 1.2 reader would resolve to something other than
// a string when written plain: null, booleans, numbers, dates, the merge key.
bool ResolvesToNonString(std::string_view s) {
  static constexpr std::array<std::string_view, 32> kWords = {
      "~", "null", "Null", "NULL", "y", "Y", "yes", "Yes", "YES", "n", "N",
      "no", "No", "NO", "true", "True", "TRUE", "false", "False", "FALSE", "on", "On",
      "ON", "off", "Off", "OFF", ".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"};
  for (std::string_view word : kWords) {
    if (s == word) return true;
  }
  if (s == "<<" || s == "=") return true;
  std::string_view rest = s;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") return true;
  if (rest.empty()) return false;
  // Numbers in any base, with underscores, fractions, exponents or sexagesimal
  // colons: anything that starts with a digit (or a point and a digit) and is
  // made only of number characters is treated as a number.
  const bool startsNumeric = IsDigit(rest.front()) || (rest.front() == '.' && rest.size() > 1 && IsDigit(rest[1]));
  if (startsNumeric) {
    bool numberish = true;
    for (char c : rest) {
      const bool ok = IsDigit(c) || c == '_' || c == '.' || c == ':' || c == 'e' || c == 'E' || c == '+' ||
                      c == '-' || c == 'x' || c == 'o' || c == 'b' || (c >= 'a' && c <= 'f') ||
                      (c >= 'A' && c <= 'F') || c == 'T' || c == 't' || c == 'Z' || c == ' ';
      if (!ok) {
        numberish = false;
        break;
      }
    }
    if (numberish) return true;
  }
  return false;
}

bool IsIndicator(char c) {
  switch (c) {
    case '-': case '?': case ':': case ',': case '[': case ']': case '{': case '}':
    case '#': case '&': case '*': case '!': case '|': case '>': case '\'': case '"':
    case '%': case '@': case '`':
      return true;
    default:
      return false;
  }
}

bool CanBePlain(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  if (IsIndicator(s.front())) return false;
  if (s.back() == ':') return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  if (!AllPrintable(s)) return false;
  return !ResolvesToNonString(s);
}

std::string SingleQuoted(std::string_view s, std::size_t column, std::size_t continuationIndent) {
  std::string out = "'";
  ++column;
  bool previousSpace = false;
  for (std::size_t i = 0; i < s.size();) {
    const util::DecodedRune r = util::DecodeRune(s.substr(i));
    const char32_t cp = r.Rune;
    const std::size_t length = r.Size;
    // Fold at a single space past the line width, never at the first or last
    // character and never inside a run of spaces: the reader turns the line
    // break back into exactly that one space.
    if (cp == ' ' && !previousSpace && column > kLineWidth && i != 0 && i + 1 != s.size() && s[i + 1] != ' ') {
      out.push_back('\n');
      out.append(continuationIndent, ' ');
      column = continuationIndent;
      previousSpace = true;
      i += length;
      continue;
    }
    previousSpace = cp == ' ';
    if (cp == '\'') {
      out += "''";
      column += 2;
    } else {
      out.append(s.substr(i, length));
      ++column;
    }
    i += length;
  }
  out.push_back('\'');
  return out;
}

std::string DoubleQuoted(std::string_view s) {
  std::string out = "\"";
  util::AppendDoubleQuotedContent(out, s);
  out.push_back('"');
  return out;
}

class Emitter {
 public:
  explicit Emitter(int indent) : m_indent(static_cast<std::size_t>(indent)) {}

  // The indentation of whatever is nested under something at `column`: the
  // next multiple of the indent step past it. Lists under a key and folded
  // continuation lines are placed there.
  std::size_t Nested(std::size_t column) const { return m_indent * ((column + m_indent) / m_indent); }

  // Writes "key: value" at `column`, or "- key: value" with the dash two
  // columns before it when the pair starts a list item.
  void Scalar(std::size_t column, std::string_view key, std::string_view value, bool itemStart = false) {
    if (value.empty()) return;
    if (itemStart) {
      m_out.append(column - 2, ' ');
      m_out += "- ";
    } else {
      m_out.append(column, ' ');
    }
    m_out += key;
    m_out += ": ";
    m_out += EncodeScalar(value, column + key.size() + 2, Nested(column));
    m_out.push_back('\n');
  }

  void Key(std::size_t column, std::string_view key, bool itemStart = false) {
    if (itemStart) {
      m_out.append(column - 2, ' ');
      m_out += "- ";
    } else {
      m_out.append(column, ' ');
    }
    m_out += key;
    m_out += ":\n";
  }

  void EmptyItem(std::size_t dashColumn) {
    m_out.append(dashColumn, ' ');
    m_out += "- {}\n";
  }

  std::string Take() { return std::move(m_out); }

 private:
  std::size_t m_indent;
  std::string m_out;
};

// Writes a list item's text fields. The first present field carries the
// "- "; the others line up under it. Returns whether the dash was written.
template <class Field>
bool Fields(Emitter& e, std::size_t dashColumn, std::initializer_list<Field> fields) {
  bool first = true;
  for (const Field& field : fields) {
    if (field.second.empty()) continue;
    e.Scalar(dashColumn + 2, field.first, field.second, first);
    first = false;
  }
  return !first;
}

// A list item of text fields only; with every field empty the item still
// exists, as an empty mapping.
template <class Field>
void Item(Emitter& e, std::size_t dashColumn, std::initializer_list<Field> fields) {
  if (!Fields(e, dashColumn, fields)) e.EmptyItem(dashColumn);
}

void WriteContext(Emitter& e, const genericclioptions::Context& c, std::size_t dash) {
  using Field = std::pair<std::string_view, std::string_view>;
  const std::size_t column = dash + 2;
  // A context with no text field starts at its "taints" or "tags" key; only
  // a context with nothing at all is written as an empty mapping ("- {}"
  // followed by nested keys would not be YAML).
  bool dashed = Fields<Field>(e, dash,
                              {{"name", c.Name},
                               {"kelp-name", c.KelpName},
                               {"region-id", c.RegionId},
                               {"network-type", c.NetworkType},
                               {"access-key-id", c.AccessKeyId},
                               {"access-key-secret", c.AccessKeySecret},
                               {"vswitch-id", c.VSwitchId},
                               {"security-group-id", c.SecurityGroupId},
                               {"resource-group-id", c.ResourceGroupId},
                               {"kubeconfig", c.KubeConfig}});
  if (!c.Taints.empty()) {
    e.Key(column, "taints", !dashed);
    dashed = true;
    for (const api::Taint& t : c.Taints) {
      Item<Field>(e, e.Nested(column), {{"key", t.Key}, {"value", t.Value}, {"effect", t.Effect}});
    }
  }
  if (!c.Tags.empty()) {
    e.Key(column, "tags", !dashed);
    dashed = true;
    for (const api::Tag& t : c.Tags) {
      Item<Field>(e, e.Nested(column), {{"key", t.Key}, {"value", t.Value}});
    }
  }
  if (!dashed) e.EmptyItem(dash);
}

}  // namespace

std::string EncodeScalar(std::string_view value, std::size_t column, std::size_t continuationIndent) {
  if (CanBePlain(value)) return std::string(value);
  if (AllPrintable(value)) return SingleQuoted(value, column, continuationIndent);
  return DoubleQuoted(value);
}

std::string EncodeConfig(const Config& config, int indent) {
  Emitter e(indent);
  e.Scalar(0, "kind", config.Type);
  if (!config.Contexts.empty()) {
    e.Key(0, "contexts");
    for (const genericclioptions::Context& context : config.Contexts) {
      WriteContext(e, context, e.Nested(0));
    }
  }
  e.Scalar(0, "current-context", config.CurrentContext);
  std::string text = e.Take();
  // With every key left out, the record is the empty mapping; nothing at all
  // would read back as null.
  if (text.empty()) text = "{}\n";
  return text;
}

namespace {

// A file that every later command would refuse, or read differently, is
// worse than no change: the text to be written is read back first.
Status CheckReadsBack(const std::string& text, const std::string& path, const Config& config) {
  const auto refused = [&path](const std::string& why) {
    return MakeError(fmt::format("not writing {}: the new configuration would not read back: {}", path, why));
  };
  if (text.size() > util::kMaxReadBytes) return refused("it would be larger than the read limit");
  const auto back = ParseConfig(text, path);
  if (!back) return refused(back.error().Message());
  if (back->Type != config.Type || back->CurrentContext != config.CurrentContext ||
      back->Contexts != config.Contexts) {
    return refused("it would read as other values");
  }
  return {};
}

// Writes the configuration to the file at `place`; `path` is the file as
// given, for messages.
Status WriteConfigAt(const util::FilePlace& place, const std::string& path, const Config& config) {
  // The file holds access key secrets: an existing file keeps its owner's
  // permission bits but loses any it granted to group and others.
  mode_t bits = 0600;
  struct stat st {};
  const int dir = place.Dir.Fd();
  if (::fstatat(dir, place.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
    bits = st.st_mode & 0700;
    // The new content replaces the file by a rename, which its permission
    // bits do not stop: a file its owner made read-only is refused as a
    // write into it would be.
    if (::faccessat(dir, place.Name.c_str(), W_OK, 0) != 0)
      return MakeError(SystemErrorText("open " + path, errno));
  }
  const std::string text = EncodeConfig(config, 4);
  KELP_TRY(CheckReadsBack(text, path, config));
  // The file is replaced by a new one; it stays its owner's, so that
  // a rewrite by root (sudo keeping HOME) does not lock its owner out.
  return util::WriteFileAtomicallyIn(place.Dir, place.Name, place.Path, text,
                                     util::FileMode{.Mode = bits, .KeepOwner = true});
}

}  // namespace

Status WriteConfigToPath(const std::string& path, const Config& config) {
  KELP_TRY_ASSIGN(const util::FilePlace place, util::ResolveFile(path));
  return WriteConfigAt(place, path, config);
}

Status WriteConfigToFile(const Config& config) { return WriteConfigToPath(util::homedir::ConfigFile(), config); }

Status UpdateConfigFile(const std::string& path, const std::function<Status(Config&)>& change) {
  auto lock = ConfigFileLock::Acquire(path);
  if (!lock) {
    // Without the lock the file cannot be rewritten, but reading it and the
    // change's own checks come first, as they do with the lock: a file that
    // cannot be read (a missing directory, say) or a change that does not
    // apply is the more useful error than the lock file beside it.
    KELP_TRY_ASSIGN(Config config, LoadFromFile(path));
    KELP_TRY(change(config));
    return std::unexpected(lock.error());
  }
  // The file is found once, then read and rewritten in the directory held
  // open: a part of its path swapped for a link meanwhile cannot make this
  // read one file (another user's, say) and write its content to another.
  KELP_TRY_ASSIGN(const util::FilePlace place, util::ResolveFile(path));
  // A write that was killed may have left its temporary copy, which holds
  // the secrets; with the lock held, no write is in progress.
  util::RemoveStaleTempFiles(place.Dir, place.Name);
  KELP_TRY_ASSIGN(const std::string content, util::ReadWholeFileAt(place.Dir.Fd(), place.Name, path));
  KELP_TRY_ASSIGN(Config config, ParseConfig(content, path));
  KELP_TRY(change(config));
  return WriteConfigAt(place, path, config);
}

}  // namespace kelp::genericclioptions
