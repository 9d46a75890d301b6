// Reads the configuration file: LoadFromFile and ParseConfig, declared in
// client_config.hpp, over the YAML document that util::ParseYaml builds.
#include "pkg/genericclioptions/client_config.hpp"
#include "pkg/util/homedir/homedir.hpp"
#include "pkg/util/read_file.hpp"
#include "pkg/util/yaml_document.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelp::genericclioptions {
namespace {

using util::YamlKind;
using util::YamlNode;
using util::YamlNodeId;

// Where a text field of a record is, under which key.
template <class Record>
struct TextField {
  const char* Key;
  std::string Record::*Field;
};

constexpr TextField<Context> kContextFields[] = {
    {"name", &Context::Name},
    {"kelp-name", &Context::KelpName},
    {"region-id", &Context::RegionId},
    {"network-type", &Context::NetworkType},
    {"access-key-id", &Context::AccessKeyId},
    {"access-key-secret", &Context::AccessKeySecret},
    {"vswitch-id", &Context::VSwitchId},
    {"security-group-id", &Context::SecurityGroupId},
    {"resource-group-id", &Context::ResourceGroupId},
    {"kubeconfig", &Context::KubeConfig},
};
constexpr TextField<api::Taint> kTaintFields[] = {
    {"key", &api::Taint::Key}, {"value", &api::Taint::Value}, {"effect", &api::Taint::Effect}};
constexpr TextField<api::Tag> kTagFields[] = {{"key", &api::Tag::Key}, {"value", &api::Tag::Value}};

// Mappings merged with "<<" nest no deeper than this in any real file; a
// deeper chain is not followed, which keeps the stack bounded.
constexpr int kMaxMergeDepth = 64;

// A mapping's members by key, and what it merges with "<<". Of a key written
// twice, the later value holds, as in most YAML readers; so does the later
// "<<".
struct MappingIndex {
  std::unordered_map<std::string_view, YamlNodeId> Members;
  std::optional<YamlNodeId> Merged;
};

// What a record read once costs each time it is used again.
struct Cost {
  std::size_t Records = 0;  // taints and tags
  std::size_t Bytes = 0;    // of text values
};

std::size_t TextBytes(const api::Taint& t) { return t.Key.size() + t.Value.size() + t.Effect.size(); }
std::size_t TextBytes(const api::Tag& t) { return t.Key.size() + t.Value.size(); }

// Reads the records of one document. A node used through several aliases is
// one node of the document, so a context, taint or tag used many times over
// is read once and copied; the copies still count against ConfigReadLimits,
// since they are what takes the memory.
class Reader {
 public:
  explicit Reader(const util::YamlDocument& document)
      : m_document(document), m_indexOf(document.NodeCount(), -1), m_searchedIn(document.NodeCount(), 0) {}

  Status ReadConfig(YamlNodeId root, Config& config) {
    KELP_TRY(ExpectRecord(root, "a configuration"));
    KELP_TRY_ASSIGN(config.Type, TextMember(root, "kind"));
    KELP_TRY_ASSIGN(config.CurrentContext, TextMember(root, "current-context"));
    KELP_TRY_ASSIGN(const std::optional<YamlNodeId> contexts, Member(root, "contexts"));
    return ForEachItem(contexts, "contexts",
                       [&](YamlNodeId item) { return AddContext(item, config.Contexts); });
  }

 private:
  const YamlNode& Node(YamlNodeId id) const { return m_document.Node(id); }

  std::unexpected<Error> Fail(YamlNodeId id, std::string_view message) const {
    return MakeError(util::YamlPositioned(Node(id).Mark, message));
  }

  // A record is a mapping, or null (an empty list item such as "-"), which
  // reads as a record with every field empty.
  Status ExpectRecord(YamlNodeId id, const char* what) const {
    const YamlKind kind = Node(id).Kind;
    if (kind == YamlKind::Mapping || kind == YamlKind::Null) return {};
    return Fail(id, fmt::format("cannot read {} as {}", util::YamlKindName(kind), what));
  }

  // Calls `each` for every item of a list; null and a missing key are empty.
  template <class Each>
  Status ForEachItem(std::optional<YamlNodeId> list, const char* key, Each each) {
    if (!list || Node(*list).Kind == YamlKind::Null) return {};
    if (Node(*list).Kind != YamlKind::List) {
      return Fail(*list, fmt::format("cannot read {} as the list of \"{}\"",
                                     util::YamlKindName(Node(*list).Kind), key));
    }
    for (const YamlNodeId item : Node(*list).Items) KELP_TRY(each(item));
    return {};
  }

  Status Charge(YamlNodeId at, std::size_t contexts, Cost cost) {
    const auto counted = " (each use of an alias counted)";
    m_contexts += contexts;
    m_cost.Records += cost.Records;
    m_cost.Bytes += cost.Bytes;
    if (m_contexts > kConfigReadLimits.Contexts) {
      return Fail(at, fmt::format("more than {} contexts{}", kConfigReadLimits.Contexts, counted));
    }
    if (m_cost.Records > kConfigReadLimits.TaintsAndTags) {
      return Fail(at,
                  fmt::format("more than {} taints and tags{}", kConfigReadLimits.TaintsAndTags, counted));
    }
    if (m_cost.Bytes > kConfigReadLimits.TextBytes) {
      return Fail(at, fmt::format("more than {} bytes of values{}", kConfigReadLimits.TextBytes, counted));
    }
    return {};
  }

  Status AddContext(YamlNodeId item, std::vector<Context>& out) {
    KELP_TRY(Charge(item, 1, {}));
    if (const auto earlier = m_contextsRead.find(item); earlier != m_contextsRead.end()) {
      KELP_TRY(Charge(item, 0, earlier->second.second));
      out.push_back(out[earlier->second.first]);
      return {};
    }
    const Cost before = m_cost;
    Context context;
    KELP_TRY(ExpectRecord(item, "a context"));
    KELP_TRY(ReadFields(item, kContextFields, context));
    KELP_TRY_ASSIGN(const std::optional<YamlNodeId> taints, Member(item, "taints"));
    KELP_TRY(ForEachItem(taints, "taints", [&](YamlNodeId t) {
      return AddRecord(t, "a taint", m_taints, kTaintFields, context.Taints);
    }));
    KELP_TRY_ASSIGN(const std::optional<YamlNodeId> tags, Member(item, "tags"));
    KELP_TRY(ForEachItem(
        tags, "tags", [&](YamlNodeId t) { return AddRecord(t, "a tag", m_tags, kTagFields, context.Tags); }));
    m_contextsRead.emplace(
        item, std::pair{out.size(), Cost{m_cost.Records - before.Records, m_cost.Bytes - before.Bytes}});
    out.push_back(std::move(context));
    return {};
  }

  // Reads a taint or tag into `out`; one read before is copied.
  template <class Record, std::size_t N>
  Status AddRecord(YamlNodeId item, const char* what, std::unordered_map<YamlNodeId, Record>& read,
                   const TextField<Record> (&fields)[N], std::vector<Record>& out) {
    if (const auto earlier = read.find(item); earlier != read.end()) {
      KELP_TRY(Charge(item, 0, Cost{1, TextBytes(earlier->second)}));
      out.push_back(earlier->second);
      return {};
    }
    KELP_TRY(Charge(item, 0, Cost{1, 0}));
    KELP_TRY(ExpectRecord(item, what));
    Record record;
    KELP_TRY(ReadFields(item, fields, record));
    out.push_back(read.emplace(item, std::move(record)).first->second);
    return {};
  }

  template <class Record, std::size_t N>
  Status ReadFields(YamlNodeId map, const TextField<Record> (&fields)[N], Record& record) {
    for (const TextField<Record>& field : fields) {
      KELP_TRY_ASSIGN(record.*field.Field, TextMember(map, field.Key));
    }
    return {};
  }

  // The text under `key`; null and a missing key read as empty.
  Expected<std::string> TextMember(YamlNodeId map, const char* key) {
    KELP_TRY_ASSIGN(const std::optional<YamlNodeId> value, Member(map, key));
    if (!value) return std::string();
    const YamlNode& node = Node(*value);
    if (node.Kind == YamlKind::List || node.Kind == YamlKind::Mapping) {
      return Fail(*value,
                  fmt::format("cannot read {} as the text of \"{}\"", util::YamlKindName(node.Kind), key));
    }
    KELP_TRY(Charge(*value, 0, Cost{0, node.Text.size()}));
    return node.Text;
  }

  const MappingIndex& IndexOf(YamlNodeId map) {
    if (m_indexOf[map] >= 0) return m_indexes[static_cast<std::size_t>(m_indexOf[map])];
    MappingIndex index;
    const std::vector<YamlNodeId>& items = Node(map).Items;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      const YamlNode& key = Node(items[i]);
      if (key.Kind != YamlKind::Text) continue;
      if (key.MergeKey) {
        index.Merged = items[i + 1];
      } else {
        index.Members.insert_or_assign(std::string_view(key.Text), items[i + 1]);
      }
    }
    m_indexOf[map] = static_cast<std::int32_t>(m_indexes.size());
    return m_indexes.emplace_back(std::move(index));
  }

  // The value of `key` in a mapping, if it has one. Keys the mapping lacks
  // are looked up in the mappings merged into it with "<<" (one mapping or
  // a list of them, the first holding): a configuration that shares values
  // between contexts that way must not lose them, least of all when it is
  // written back. Aliases let a few lines merge one mapping many times over;
  // each merged mapping is searched once per lookup (`m_searchedIn`), which
  // gives the same answer, since a mapping searched before did not hold the
  // key, and all lookups together search a bounded number of mappings.
  Expected<std::optional<YamlNodeId>> Member(YamlNodeId map, std::string_view key) {
    if (Node(map).Kind != YamlKind::Mapping) return std::nullopt;
    const MappingIndex& index = IndexOf(map);
    if (const auto found = index.Members.find(key); found != index.Members.end()) return found->second;
    if (!index.Merged) return std::nullopt;
    ++m_lookup;
    m_searchedIn[map] = m_lookup;
    return FindMerged(*index.Merged, key, 1);
  }

  // The value of `key` in what a "<<" merges: a mapping or a list of them.
  Expected<std::optional<YamlNodeId>> FindMerged(YamlNodeId merged, std::string_view key, int depth) {
    if (Node(merged).Kind != YamlKind::List) return FindInMerged(merged, key, depth);
    for (const YamlNodeId source : Node(merged).Items) {
      KELP_TRY_ASSIGN(const std::optional<YamlNodeId> value, FindInMerged(source, key, depth));
      if (value) return value;
    }
    return std::nullopt;
  }

  Expected<std::optional<YamlNodeId>> FindInMerged(YamlNodeId map, std::string_view key, int depth) {
    if (Node(map).Kind != YamlKind::Mapping || depth > kMaxMergeDepth) return std::nullopt;
    if (m_searchedIn[map] == m_lookup) return std::nullopt;
    m_searchedIn[map] = m_lookup;
    if (++m_mergeSearches > kConfigReadLimits.MergeSearches) {
      return Fail(map,
                  fmt::format("more than {} searches of merged mappings", kConfigReadLimits.MergeSearches));
    }
    const MappingIndex& index = IndexOf(map);
    if (const auto found = index.Members.find(key); found != index.Members.end()) return found->second;
    if (!index.Merged) return std::nullopt;
    return FindMerged(*index.Merged, key, depth + 1);
  }

  const util::YamlDocument& m_document;
  std::deque<MappingIndex> m_indexes;
  std::vector<std::int32_t> m_indexOf;  // by node: its place in m_indexes, or -1
  // By node: the lookup that last searched it, counted from 1.
  std::vector<std::uint32_t> m_searchedIn;
  std::uint32_t m_lookup = 0;
  // Records read, by node: a context's place in the list and its cost.
  std::unordered_map<YamlNodeId, std::pair<std::size_t, Cost>> m_contextsRead;
  std::unordered_map<YamlNodeId, api::Taint> m_taints;
  std::unordered_map<YamlNodeId, api::Tag> m_tags;
  std::size_t m_contexts = 0;
  Cost m_cost;
  std::size_t m_mergeSearches = 0;
};

std::unexpected<Error> YamlError(const std::string& origin, const Error& error) {
  return MakeError(fmt::format("yaml: {}: {}", origin, error.Message()));
}

}  // namespace

Expected<Config> ParseConfig(std::string_view text, const std::string& origin) {
  auto document = util::ParseYaml(text);
  if (!document) return YamlError(origin, document.error());
  Config config;
  const std::optional<YamlNodeId> root = document->Root();
  if (!root || document->Node(*root).Kind == YamlKind::Null) {
    return config;  // no document at all: an empty configuration
  }
  if (Status read = Reader(*document).ReadConfig(*root, config); !read)
    return YamlError(origin, read.error());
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
