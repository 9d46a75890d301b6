#pragma once

#include "base/error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::util {

// A place in YAML text, counted from 1; a line of 0 means the place is not
// known (an empty scalar has none).
struct YamlMark {
  int Line = 0;
  int Column = 0;
};

// "line L, column C: <message>", or the message alone without a place.
std::string YamlPositioned(YamlMark mark, std::string_view message);

enum class YamlKind : std::uint8_t { Null, Text, List, Mapping };

using YamlNodeId = std::uint32_t;

// One node of a YAML document. An alias is no node of its own: the lists
// and mappings that hold it hold the node its anchor names, so a node used
// through aliases is stored once and can be told apart by its id.
struct YamlNode {
  YamlKind Kind = YamlKind::Null;
  // A mapping key written as the plain "<<" (or tagged !!merge): the merge
  // key. A quoted "<<" is an ordinary text.
  bool MergeKey = false;
  YamlMark Mark;
  std::string Text;               // Text: the value, escapes decoded
  std::vector<YamlNodeId> Items;  // List: the items; Mapping: key, value, key, value, ...
};

// Bounds of the work of parsing, far above anything a configuration holds.
struct YamlLimits {
  // Nodes of the text, each use of an alias counting as one more.
  std::size_t MaxNodes = 1'000'000;
  // Lists and mappings open inside each other.
  std::size_t MaxDepth = 1000;
};

// A parsed YAML stream: every document's nodes, aliases resolved to the
// nodes they name.
class YamlDocument {
 public:
  // The root of the stream's first document; none when the stream holds no
  // document at all (empty, or comments only).
  std::optional<YamlNodeId> Root() const;
  // The roots of all the documents, in order.
  const std::vector<YamlNodeId>& Roots() const { return m_roots; }
  const YamlNode& Node(YamlNodeId id) const { return m_nodes[id]; }
  // Ids run from 0 to NodeCount() - 1.
  std::size_t NodeCount() const { return m_nodes.size(); }

 private:
  friend class YamlDocumentBuilder;
  std::vector<YamlNode> m_nodes;
  std::vector<YamlNodeId> m_roots;
};

// Parses YAML text strictly: whatever the YAML 1.2 grammar does not allow
// is refused, and so is an alias of an anchor that is not defined before it
// or that names a node containing the alias. UTF-8 text may start with a
// byte-order mark; UTF-16 and UTF-32 text (told by its byte-order mark or
// by the NUL bytes of its first characters) is decoded first. Bytes that
// are not valid in their encoding are refused. Errors are
// "line L, column C: <what is wrong>" (YamlPositioned), the place being
// the one the parser reports.
Expected<YamlDocument> ParseYaml(std::string_view text, const YamlLimits& limits = {});

// "a list", "a mapping", "null" or "a text", for messages.
const char* YamlKindName(YamlKind kind);

}  // namespace kelp::util
