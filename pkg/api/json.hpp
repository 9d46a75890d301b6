#pragma once

#include "base/error.hpp"
#include "pkg/api/kelp.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelp::api {

// JSON text to read. The reader reads a little past the end of the text
// (64 bytes); when that much room behind the text is readable (the spare
// capacity of a std::string, say) the text is read where it is, otherwise it
// is copied into a padded buffer first.
struct JsonText {
  JsonText(std::string_view text) : Text(text), Readable(text.size()) {}
  JsonText(const char* text) : JsonText(std::string_view(text)) {}
  JsonText(const std::string& text) : Text(text), Readable(text.capacity()) {}

  std::string_view Text;
  std::size_t Readable;  // bytes that may be read from Text.data()
};

// Decodes the body of a "DescribeVirtualNodes" answer.
//   - A key fills the field of the same name; failing that, the field whose
//     name matches it ignoring letter case. Unknown keys are ignored; null or
//     a missing key leaves a field empty (a list: absent).
//   - A value of the wrong JSON type anywhere (text for an integer, a number
//     with a fraction, an object for a text, ...) fails the whole decoding
//     with an error naming the first such field.
//   - Invalid JSON anywhere (including invalid UTF-8, numbers beyond 64 bits
//     or a double, nesting deeper than 1024) fails with the reader's error,
//     even when a type mismatch comes first.
//   - The bare document `null` decodes to no record (an empty optional).
Expected<std::optional<DescribeVirtualNodesResponse>> DecodeDescribeVirtualNodesResponse(JsonText body);

// Receives each virtual node of an answer as soon as it is decoded.
using NodeVisitor = std::function<void(const Kelp&)>;

// Decodes like the function above but does not keep the virtual nodes: each
// is handed to `onNode` (the record is reused for the next node), and the
// response returned has no VirtualNodes. Memory then stays near the size of
// the text, whatever the number of nodes. When decoding fails, the nodes
// handed over before the failure must be dropped by the caller.
Expected<std::optional<DescribeVirtualNodesResponse>> DecodeDescribeVirtualNodesResponse(
    JsonText body, const NodeVisitor& onNode);

// Whether the lists inside records (vSwitch ids, events, tags) are read.
// Skip leaves them absent and unchecked: only for a second pass over a text
// that has already been read in full, to get the other fields faster.
enum class NodeLists { Read, Skip };

// Decodes answers like the functions above, keeping the reader's working
// memory from one call to the next: a second pass over a large answer then
// takes no fresh memory. One call at a time.
class ResponseReader {
 public:
  ResponseReader();
  ~ResponseReader();
  ResponseReader(const ResponseReader&) = delete;
  ResponseReader& operator=(const ResponseReader&) = delete;

  Expected<std::optional<DescribeVirtualNodesResponse>> Decode(JsonText body);
  Expected<std::optional<DescribeVirtualNodesResponse>> Decode(JsonText body, const NodeVisitor& onNode,
                                                               NodeLists lists = NodeLists::Read);

  // Reads the text of the last Decode again, without indexing it anew.
  // Only after a Decode that succeeded, and while its text is unchanged.
  Expected<std::optional<DescribeVirtualNodesResponse>> Replay(const NodeVisitor& onNode,
                                                               NodeLists lists = NodeLists::Read);

 private:
  struct Parser;
  Expected<std::optional<DescribeVirtualNodesResponse>> DecodeText(JsonText body, const NodeVisitor* onNode,
                                                                   NodeLists lists);
  std::unique_ptr<Parser> m_parser;
};

// Compact JSON with every field in declaration order. Lists that are absent
// are written as null, present empty ones as []. Texts get the HTML-safe
// escapes (\u003c, \u003e, \u0026, \u2028, \u2029) on top of the usual JSON
// ones, and each invalid UTF-8 byte is written as \ufffd.
std::string ToJson(const DescribeVirtualNodesResponse& response);
std::string ToJson(const NullableList<Kelp>& nodes);
std::string ToJson(const Kelp& node);

}  // namespace kelp::api
