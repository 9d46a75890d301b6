/*
 * Gives tests handles into parsed YAML: the loaders parse a text into one shared, immutable
 * document, and each Node pairs that document with a node id. A lookup that misses returns an
 * empty Node without failing, so chained lookups run to the end, where as() records the test
 * failure.
 */
#include "pkg/util/testing/yaml_node.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kelp::testing::yaml {
namespace {

std::shared_ptr<const util::YamlDocument> Parse(std::string_view text, std::string_view origin) {
  auto document = util::ParseYaml(text);
  if (!document) {
    ADD_FAILURE() << origin << ": " << document.error().Message();
    return nullptr;
  }
  return std::make_shared<const util::YamlDocument>(std::move(*document));
}

}  // namespace

bool Node::IsScalar() const { return Get() != nullptr && Get()->Kind == util::YamlKind::Text; }
bool Node::IsNull() const { return Get() != nullptr && Get()->Kind == util::YamlKind::Null; }
bool Node::IsSequence() const { return Get() != nullptr && Get()->Kind == util::YamlKind::List; }
bool Node::IsMap() const { return Get() != nullptr && Get()->Kind == util::YamlKind::Mapping; }

std::size_t Node::size() const {
  if (IsSequence()) return Get()->Items.size();
  // Keys and values alternate in Items, so six items are three pairs.
  if (IsMap()) return Get()->Items.size() / 2;
  return 0;
}

Node Node::operator[](std::string_view key) const {
  if (!IsMap()) return Node();
  const std::vector<util::YamlNodeId>& items = Get()->Items;
  // Keys sit at even positions: in {k0, v0, k1, v1} a match at i = 2 returns items[3].
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    const util::YamlNode& k = m_document->Node(items[i]);
    if (k.Kind == util::YamlKind::Text && k.Text == key) return Node(m_document, items[i + 1]);
  }
  return Node();
}

Node Node::operator[](std::size_t index) const {
  // An index of -1 through the int overload becomes a huge size_t and ends here too.
  if (!IsSequence() || index >= Get()->Items.size()) return Node();
  return Node(m_document, Get()->Items[index]);
}

template <>
std::string Node::as<std::string>() const {
  // Null must be handled first, since IsScalar is false for it.
  if (IsNull()) return std::string();
  if (!IsScalar()) {
    ADD_FAILURE() << (Get() == nullptr ? "no such node" : "not a text: ")
                  << (Get() ? util::YamlKindName(Get()->Kind) : "");
    return std::string();
  }
  return Get()->Text;
}

Node LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot open " << path;
    return Node();
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto document = Parse(text.str(), path);
  if (!document || !document->Root()) return Node();
  // Copied out before the move below, which leaves `document` empty.
  const util::YamlNodeId root = *document->Root();
  return Node(std::move(document), root);
}

std::vector<Node> LoadAll(std::string_view text) {
  std::vector<Node> nodes;
  auto document = Parse(text, "text");
  if (!document) return nodes;
  for (const util::YamlNodeId root : document->Roots()) nodes.emplace_back(document, root);
  return nodes;
}

}  // namespace kelp::testing::yaml
