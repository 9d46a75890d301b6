#pragma once

// The virtual nodes each region had when they were last listed, kept for
// completion: a Tab after describe, update or delete offers their ids
// without waiting for the network. `list` and `create` refresh the file
// and `delete` takes its node out; the file lives in ~/.kelp/cache, one per
// region ("nodes-REGION", mode 0600, in a 0700 directory), and is written
// atomically. Any failure to read or write it is ignored: the commands do
// not fail for want of a cache.

#include "base/error.hpp"
#include "pkg/api/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kelp::cmd {

struct CachedNode {
  std::string Id;
  std::string Name;
};

// The file that holds the region's nodes, or "" when the region cannot name
// a file (it must be letters, digits, ".", "_" and "-").
std::string NodeCachePath(std::string_view region);

// The nodes of the region's file: none when it is missing or unreadable.
// Lines that do not hold an id are skipped.
std::vector<CachedNode> ReadNodeCache(std::string_view region);

// Replaces the region's file with `nodes`.
Status WriteNodeCache(std::string_view region, const std::vector<CachedNode>& nodes);

// Keeps the id and name of the nodes a listing reads, as many as the file
// takes, for RememberListedNodes.
class ListedNodes : public api::NodeConsumer {
 public:
  void Node(const api::Kelp& node) override;
  void Restart() override { m_nodes.clear(); }
  const std::vector<CachedNode>& Nodes() const { return m_nodes; }

 private:
  std::vector<CachedNode> m_nodes;
};

// After a successful list: the nodes it listed, or those of the answer
// `body`. A complete listing replaces the file, so that a node no longer
// listed drops out; one filtered by status only adds or renames the nodes
// it shows.
void RememberListedNodes(std::string_view region, std::vector<CachedNode> listed, bool complete);
void RememberListedNodes(std::string_view region, const std::string& body, bool complete);

// After a successful create: the node whose id the answer `body` holds.
void RememberCreatedNode(std::string_view region, const std::string& body, const std::string& name);

// After a successful delete.
void ForgetNode(std::string_view region, const std::string& id);

}  // namespace kelp::cmd
