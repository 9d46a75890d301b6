#include "pkg/cmd/node_cache.hpp"

#include "pkg/api/json.hpp"
#include "pkg/util/atomic_file.hpp"
#include "pkg/util/homedir/homedir.hpp"
#include "pkg/util/private_dir.hpp"
#include "pkg/util/read_file.hpp"
#include "pkg/util/trusted_dir.hpp"

#include <simdjson.h>

#include <algorithm>
#include <optional>

namespace kelp::cmd {
namespace {

// A listing of more nodes than this keeps its first ones: completion
// offers ids a person types, and the file stays small and quick to read.
constexpr std::size_t kMaxNodes = 5000;
constexpr std::size_t kMaxFileBytes = 1u << 20;

std::string CacheDir() { return util::homedir::ConfigDir() + "/cache"; }

// The cache directory, checked as the manifests' directory is: every
// directory from ~/.kelp down belongs to the effective user and nobody else
// can write it, and those made here get mode 0700 whatever the umask. No
// directory (missing, or refused) means no cache.
std::optional<util::Directory> OpenCacheDir(bool create) {
  auto dir = util::OpenPrivateDirectory(util::homedir::ConfigDir(), CacheDir(), create, "open " + CacheDir());
  if (!dir) return std::nullopt;
  return std::move(*dir);
}

std::string FileName(std::string_view region) { return "nodes-" + std::string(region); }

bool NamesAFile(std::string_view region) {
  return !region.empty() && region.size() <= 64 && region.front() != '.' &&
         std::ranges::all_of(region, [](unsigned char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
         });
}

// One line per node, "ID<tab>NAME"; a tab or a line end inside a value would
// break the line, so such nodes are left out.
std::string Encode(const std::vector<CachedNode>& nodes) {
  std::string out;
  for (const CachedNode& node : nodes) {
    const auto breaks = [](const std::string& text) { return text.find_first_of("\t\n\r") != std::string::npos; };
    if (node.Id.empty() || breaks(node.Id) || breaks(node.Name)) continue;
    out += node.Id + "\t" + node.Name + "\n";
  }
  return out;
}

void Upsert(std::vector<CachedNode>& nodes, CachedNode node) {
  const auto it = std::ranges::find(nodes, node.Id, &CachedNode::Id);
  if (it != nodes.end()) {
    it->Name = std::move(node.Name);
  } else if (nodes.size() < kMaxNodes) {
    nodes.push_back(std::move(node));
  }
}

}  // namespace

std::string NodeCachePath(std::string_view region) {
  return NamesAFile(region) ? CacheDir() + "/" + FileName(region) : "";
}

std::vector<CachedNode> ReadNodeCache(std::string_view region) {
  std::vector<CachedNode> nodes;
  const std::string path = NodeCachePath(region);
  if (path.empty()) return nodes;
  const std::optional<util::Directory> dir = OpenCacheDir(false);
  if (!dir) return nodes;
  const auto text = util::ReadOwnFileAt(dir->Fd(), FileName(region), path, kMaxFileBytes);
  if (!text) return nodes;
  std::size_t start = 0;
  while (start < text->size() && nodes.size() < kMaxNodes) {
    const std::size_t end = std::min(text->find('\n', start), text->size());
    const std::string_view line(text->data() + start, end - start);
    const std::size_t tab = line.find('\t');
    if (tab != 0 && !line.empty()) {
      nodes.push_back({std::string(line.substr(0, tab)),
                       tab == std::string_view::npos ? std::string() : std::string(line.substr(tab + 1))});
    }
    start = end + 1;
  }
  return nodes;
}

Status WriteNodeCache(std::string_view region, const std::vector<CachedNode>& nodes) {
  const std::string path = NodeCachePath(region);
  if (path.empty()) return MakeError("no cache for region " + std::string(region));
  const std::optional<util::Directory> dir = OpenCacheDir(true);
  if (!dir) return MakeError("no private directory for " + path);
  return util::WriteFileAtomicallyIn(*dir, FileName(region), path, Encode(nodes), util::FileMode{0600});
}

void ListedNodes::Node(const api::Kelp& node) {
  if (m_nodes.size() < kMaxNodes && !node.VirtualNodeId.empty()) {
    m_nodes.push_back({node.VirtualNodeId, node.VirtualNodeName});
  }
}

void RememberListedNodes(std::string_view region, std::vector<CachedNode> listed, bool complete) {
  if (!NamesAFile(region)) return;
  if (!complete) {
    std::vector<CachedNode> nodes = ReadNodeCache(region);
    for (CachedNode& node : listed) Upsert(nodes, std::move(node));
    listed = std::move(nodes);
  }
  (void)WriteNodeCache(region, listed);
}

void RememberListedNodes(std::string_view region, const std::string& body, bool complete) {
  if (!NamesAFile(region)) return;
  // Only the last node list of an answer holds: the reader starts the
  // collection afresh for each.
  ListedNodes listed;
  if (!api::ReadNodes(body, listed, {"VirtualNodeId", "VirtualNodeName"})) return;
  RememberListedNodes(region, listed.Nodes(), complete);
}

void RememberCreatedNode(std::string_view region, const std::string& body, const std::string& name) {
  if (!NamesAFile(region)) return;
  simdjson::ondemand::parser parser;
  const simdjson::padded_string padded(body);
  simdjson::ondemand::document document;
  std::string_view id;
  if (parser.iterate(padded).get(document) != simdjson::SUCCESS ||
      document["VirtualNodeId"].get_string().get(id) != simdjson::SUCCESS || id.empty()) {
    return;
  }
  std::vector<CachedNode> nodes = ReadNodeCache(region);
  Upsert(nodes, {std::string(id), name});
  (void)WriteNodeCache(region, nodes);
}

void ForgetNode(std::string_view region, const std::string& id) {
  std::vector<CachedNode> nodes = ReadNodeCache(region);
  const auto removed = std::erase_if(nodes, [&id](const CachedNode& node) { return node.Id == id; });
  if (removed != 0) (void)WriteNodeCache(region, nodes);
}

}  // namespace kelp::cmd
