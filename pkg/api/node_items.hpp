#pragma once

// What the streaming reader borrows from the full one, so that both judge
// node items and keys alike. Internal to kelp_api.

#include "pkg/api/json.hpp"

#include <cstddef>
#include <memory>
#include <string_view>

namespace kelp::api {

// Reads texts of the form "[item,item,...]": items of an answer's node
// list, checked and handed to the visitor (as list 0) exactly as the full
// decoding reads them inside an answer, nesting limit included. Keeps the
// reader's working memory from one call to the next.
class NodeItemsReader {
 public:
  NodeItemsReader();
  ~NodeItemsReader();
  NodeItemsReader(const NodeItemsReader&) = delete;
  NodeItemsReader& operator=(const NodeItemsReader&) = delete;

  // True when every item is valid and fits a node; false on a syntax error
  // or a value of the wrong type (nodes before it may have been handed over).
  // `readable` bytes may be read from items.data().
  bool Read(std::string_view items, std::size_t readable, const NodeVisitor& onNode, const NodeFields& fields);

 private:
  struct Parser;
  std::unique_ptr<Parser> m_parser;
};

// Whether a key of the answer's object, given as its string token with the
// quotes, fills the node list (exactly, or ignoring letter case).
bool NamesNodeList(std::string_view keyToken);

}  // namespace kelp::api
