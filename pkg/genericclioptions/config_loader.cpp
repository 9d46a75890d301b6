// Reads the configuration file with yaml-cpp: LoadFromFile and ParseConfig,
// declared in client_config.hpp. yaml-cpp reports problems by exceptions;
// they stop here and become error values.
#include "base/quote.hpp"
#include "pkg/genericclioptions/client_config.hpp"
#include "pkg/util/homedir/homedir.hpp"
#include "pkg/util/read_file.hpp"
#include "pkg/util/utf8.hpp"

#include <fmt/format.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelp::genericclioptions {
namespace {

// Raised inside this file only, for a value of the wrong shape.
struct ShapeError {
  YAML::Mark Mark;
  std::string Message;
};

const char* KindName(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Map: return "a mapping";
    case YAML::NodeType::Null: return "null";
    default: return "a text";
  }
}

// The YAML reader turns the escapes \N and \_ of a double-quoted text into
// the single bytes 0x85 and 0xA0 instead of the UTF-8 of U+0085 (next line)
// and U+00A0 (no-break space). In a file that is itself valid UTF-8 (or
// UTF-16 or UTF-32, which the reader decodes) such a lone byte can only have
// come from those escapes, so it is put right.
std::string RepairLoneEscapeBytes(const std::string& value) {
  std::string out;
  out.reserve(value.size() + 2);
  for (std::size_t i = 0; i < value.size();) {
    const util::DecodedRune rune = util::DecodeRune(std::string_view(value).substr(i));
    const auto byte = static_cast<unsigned char>(value[i]);
    if (!rune.Valid && (byte == 0x85 || byte == 0xA0)) out += '\xC2';
    out.append(value, i, rune.Size);
    i += rune.Size;
  }
  return out;
}

// Whether the YAML reader takes `text` for UTF-16 or UTF-32, which it turns
// into UTF-8 itself: a byte-order mark, or a NUL among the first four bytes.
bool LooksUtf16Or32(std::string_view text) {
  if (text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE")) return true;
  return text.substr(0, 4).find('\0') != std::string_view::npos;
}

// A text value; null and a missing key read as empty. `fileIsUtf8` says
// whether the whole file was valid UTF-8 (or UTF-16 or UTF-32) as read.
std::string Text(const YAML::Node& node, const char* key, bool fileIsUtf8) {
  if (!node || node.IsNull()) return std::string();
  if (!node.IsScalar()) {
    throw ShapeError{node.Mark(), fmt::format("cannot read {} as the text of {}", KindName(node), Quote(key))};
  }
  std::string value = node.Scalar();
  if (fileIsUtf8 && !util::IsValidUtf8(value)) value = RepairLoneEscapeBytes(value);
  if (!util::IsValidUtf8(value)) {
    throw ShapeError{node.Mark(), fmt::format("the value of {} is not valid UTF-8", Quote(key))};
  }
  return value;
}

// A record: a mapping, or null (an empty list item such as "-"), which reads
// as a record with every field empty.
void ExpectMap(const YAML::Node& node, const char* what) {
  if (!node.IsMap() && !node.IsNull()) {
    throw ShapeError{node.Mark(), fmt::format("cannot read {} as {}", KindName(node), what)};
  }
}

// Calls `each` for every item of a list; null and a missing key are empty.
template <class Each>
void ForEachItem(const YAML::Node& node, const char* key, Each each) {
  if (!node || node.IsNull()) return;
  if (!node.IsSequence()) {
    throw ShapeError{node.Mark(), fmt::format("cannot read {} as the list of {}", KindName(node), Quote(key))};
  }
  for (const YAML::Node& item : node) each(item);
}

// The members of a mapping merged into others with "<<", by key, and what
// is merged into it in turn. Of a key written twice, the later value holds,
// as in most YAML readers; so does the later "<<".
struct MergedIndex {
  std::unordered_map<std::string, YAML::Node> Members;
  std::optional<YAML::Node> Merged;
};

// yaml-cpp gives nodes no identity but is(); a node's place in the file
// narrows the candidates to the few (in practice one) that start at the
// same byte. Values stay where they are while others are added.
template <class Value>
class ByNode {
 public:
  Value* Find(const YAML::Node& node) {
    const auto same = m_byPosition.find(node.Mark().pos);
    if (same == m_byPosition.end()) return nullptr;
    for (auto& [seen, value] : same->second) {
      if (seen.is(node)) return &value;
    }
    return nullptr;
  }
  Value& Add(const YAML::Node& node, Value value) {
    return m_byPosition[node.Mark().pos].emplace_back(node, std::move(value)).second;
  }

 private:
  std::unordered_map<int, std::deque<std::pair<YAML::Node, Value>>> m_byPosition;
};

// Reads the records of one file. Contexts that are aliases of one mapping
// are read once, and a mapping merged into others is indexed once: walking
// a large shared mapping again for each key of each context made reading a
// file of a few kilobytes take seconds.
class Reader {
 public:
  explicit Reader(bool fileIsUtf8) : m_fileIsUtf8(fileIsUtf8) {}

  void ReadContexts(const YAML::Node& list, std::vector<Context>& out) {
    ByNode<std::size_t> read;  // context node -> its place in `out`
    ForEachItem(list, "contexts", [&](const YAML::Node& item) {
      if (const std::size_t* earlier = item.IsMap() ? read.Find(item) : nullptr) {
        out.push_back(out[*earlier]);
        return;
      }
      out.push_back(ReadContext(item));
      if (item.IsMap()) read.Add(item, out.size() - 1);
    });
  }

  // The value of `key`, or a null node.
  YAML::Node Member(const YAML::Node& map, const char* key) {
    std::unordered_set<const MergedIndex*> searched;
    auto value = FindMember(map, key, searched);
    return value ? *value : YAML::Node();
  }

  // The text under `key`.
  std::string TextMember(const YAML::Node& map, const char* key) {
    return Text(Member(map, key), key, m_fileIsUtf8);
  }

 private:
  Context ReadContext(const YAML::Node& node) {
    ExpectMap(node, "a context");
    Context context;
    context.Name = TextMember(node, "name");
    context.KelpName = TextMember(node, "kelp-name");
    context.RegionId = TextMember(node, "region-id");
    context.NetworkType = TextMember(node, "network-type");
    context.AccessKeyId = TextMember(node, "access-key-id");
    context.AccessKeySecret = TextMember(node, "access-key-secret");
    context.VSwitchId = TextMember(node, "vswitch-id");
    context.SecurityGroupId = TextMember(node, "security-group-id");
    context.ResourceGroupId = TextMember(node, "resource-group-id");
    context.KubeConfig = TextMember(node, "kubeconfig");
    ForEachItem(Member(node, "taints"), "taints",
                [&](const YAML::Node& item) { context.Taints.push_back(ReadTaint(item)); });
    ForEachItem(Member(node, "tags"), "tags",
                [&](const YAML::Node& item) { context.Tags.push_back(ReadTag(item)); });
    return context;
  }

  api::Taint ReadTaint(const YAML::Node& node) {
    ExpectMap(node, "a taint");
    return api::Taint{TextMember(node, "key"), TextMember(node, "value"), TextMember(node, "effect")};
  }

  api::Tag ReadTag(const YAML::Node& node) {
    ExpectMap(node, "a tag");
    return api::Tag{TextMember(node, "key"), TextMember(node, "value")};
  }

  const MergedIndex& IndexOf(const YAML::Node& map) {
    if (const MergedIndex* index = m_merged.Find(map)) return *index;
    MergedIndex index;
    for (const auto& pair : map) {
      if (!pair.first.IsScalar()) continue;
      if (pair.first.Scalar() == "<<" && pair.first.Tag() != "!") {  // a quoted "<<" is a plain key
        index.Merged.emplace(pair.second);
      } else {
        index.Members.insert_or_assign(pair.first.Scalar(), pair.second);
      }
    }
    return m_merged.Add(map, std::move(index));
  }

  // The value of `key` in a mapping, if it has one. Keys the mapping lacks
  // are looked up in the mappings merged into it with "<<" (one mapping or
  // a list of them, the first holding), which yaml-cpp leaves to its user:
  // a configuration that shares values between contexts that way must not
  // lose them, least of all when it is written back. Aliases let a few
  // lines merge one mapping many times over; each merged mapping is
  // searched once per lookup (`searched`), which gives the same answer,
  // since a mapping searched before did not hold the key. Chains of merges
  // deeper than any real file are not followed, to keep the stack bounded.
  std::optional<YAML::Node> FindMember(const YAML::Node& map, const char* key,
                                       std::unordered_set<const MergedIndex*>& searched) {
    if (!map.IsMap()) return std::nullopt;
    // The mapping a lookup starts from is read as it stands: files without
    // merges then cost no index.
    std::optional<YAML::Node> found;
    std::optional<YAML::Node> merged;
    for (const auto& pair : map) {
      if (!pair.first.IsScalar()) continue;
      if (pair.first.Scalar() == key) {
        found.emplace(pair.second);
      } else if (pair.first.Scalar() == "<<" && pair.first.Tag() != "!") {
        merged.emplace(pair.second);
      }
    }
    if (found || !merged) return found;
    return FindMerged(*merged, key, searched, 1);
  }

  // The value of `key` in what a "<<" merges: a mapping or a list of them.
  std::optional<YAML::Node> FindMerged(const YAML::Node& merged, const char* key,
                                       std::unordered_set<const MergedIndex*>& searched, int depth) {
    if (!merged.IsSequence()) return FindInMerged(merged, key, searched, depth);
    for (const YAML::Node& source : merged) {
      if (auto value = FindInMerged(source, key, searched, depth)) return value;
    }
    return std::nullopt;
  }

  std::optional<YAML::Node> FindInMerged(const YAML::Node& map, const char* key,
                                         std::unordered_set<const MergedIndex*>& searched, int depth) {
    if (!map.IsMap() || depth > 64) return std::nullopt;
    const MergedIndex& index = IndexOf(map);
    if (!searched.insert(&index).second) return std::nullopt;
    if (const auto found = index.Members.find(key); found != index.Members.end()) return found->second;
    if (!index.Merged) return std::nullopt;
    return FindMerged(*index.Merged, key, searched, depth + 1);
  }

  bool m_fileIsUtf8;
  ByNode<MergedIndex> m_merged;
};

std::string YamlErrorText(const std::string& origin, const YAML::Mark& mark, const std::string& message) {
  if (mark.is_null()) {
    return fmt::format("yaml: {}: {}", origin, message);
  }
  return fmt::format("yaml: {}: line {}, column {}: {}", origin, mark.line + 1, mark.column + 1, message);
}

}  // namespace

Expected<Config> ParseConfig(std::string_view text, const std::string& origin) {
  Config config;
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    if (!root || root.IsNull()) {
      return config;  // no document at all: an empty configuration
    }
    ExpectMap(root, "a configuration");
    Reader reader(util::IsValidUtf8(text) || LooksUtf16Or32(text));
    config.Type = reader.TextMember(root, "kind");
    config.CurrentContext = reader.TextMember(root, "current-context");
    reader.ReadContexts(reader.Member(root, "contexts"), config.Contexts);
  } catch (const ShapeError& e) {
    return MakeError(YamlErrorText(origin, e.Mark, e.Message));
  } catch (const YAML::DeepRecursion& e) {
    // yaml-cpp's own text for this is "bad file".
    return MakeError(YamlErrorText(origin, e.mark, "nested too deeply"));
  } catch (const YAML::Exception& e) {
    return MakeError(YamlErrorText(origin, e.mark, e.msg));
  } catch (const std::exception& e) {
    return MakeError(YamlErrorText(origin, YAML::Mark::null_mark(), e.what()));
  }
  for (const Context& context : config.Contexts) {
    config.ContextMap.insert_or_assign(context.Name, context);
  }
  return config;
}

Expected<Config> LoadFromFile(const std::string& path) {
  const std::string& file = path.empty() ? util::homedir::ConfigFile() : path;
  KELP_TRY_ASSIGN(std::string content, util::ReadWholeFile(file));
  return ParseConfig(content, file);
}

}  // namespace kelp::genericclioptions
