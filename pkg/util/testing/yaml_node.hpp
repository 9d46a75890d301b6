#pragma once

#include "pkg/util/yaml_document.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Read access to YAML files for tests that check what the program wrote:
// nodes by key and index, and their texts. A file that does not parse, or
// a text asked of a node that holds none, fails the test.
namespace kelp::testing::yaml {

class Node {
 public:
  Node() = default;  // no node: what a missing key or index gives
  Node(std::shared_ptr<const util::YamlDocument> document, util::YamlNodeId id)
      : m_document(std::move(document)), m_id(id) {}

  explicit operator bool() const { return m_document != nullptr; }
  bool IsScalar() const;  // a text (not null)
  bool IsNull() const;
  bool IsSequence() const;
  bool IsMap() const;
  // Items of a list, or pairs of a mapping; 0 for anything else.
  std::size_t size() const;

  // The value under a key of a mapping (the first of keys written twice).
  Node operator[](std::string_view key) const;
  Node operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  Node operator[](const std::string& key) const { return (*this)[std::string_view(key)]; }
  // An item of a list.
  Node operator[](std::size_t index) const;
  Node operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }

  // The text of a text node; null gives "".
  template <class T>
  T as() const;

 private:
  const util::YamlNode* Get() const { return m_document ? &m_document->Node(m_id) : nullptr; }

  std::shared_ptr<const util::YamlDocument> m_document;
  util::YamlNodeId m_id = 0;
};

template <>
std::string Node::as<std::string>() const;

// The first document of the file at `path`.
Node LoadFile(const std::string& path);

// Every document of `text`.
std::vector<Node> LoadAll(std::string_view text);

}  // namespace kelp::testing::yaml
