#pragma once

#include "base/error.hpp"
#include "base/padded_text.hpp"
#include "pkg/api/kelp.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::api {

// JSON text to read, with the room behind it that the reader may read
// (see PaddedText); a text without that room is copied first.
using JsonText = PaddedText;

// Decodes the body of a "DescribeVirtualNodes" answer.
//   - A key fills the field of the same name; failing that, the field whose
//     name matches it ignoring letter case. Unknown keys are ignored; null or
//     a missing key leaves a field empty (a list: absent).
//   - A value of the wrong JSON type anywhere (text for an integer, a number
//     with a fraction or beyond 64 bits, an object for a text, ...) fails the
//     whole decoding with an error naming the first such field.
//   - Invalid JSON anywhere (including invalid UTF-8, nesting deeper than
//     1000) fails with the reader's error, even when a type mismatch comes
//     first. Valid JSON the reader cannot hold as it is, numbers beyond a
//     double and escapes of half a surrogate pair, is accepted: such numbers
//     under unknown keys are skipped, and half a pair reads as U+FFFD.
//   - The bare document `null` decodes to no record (an empty optional).
Expected<std::optional<DescribeVirtualNodesResponse>> DecodeDescribeVirtualNodesResponse(JsonText body);

// Receives each virtual node of an answer as soon as it is decoded, with the
// number of the node list it belongs to. An answer normally has one list,
// number 0; a key repeated in the answer gives more (null counts as a list
// too), and as in the full decoding only the last of them holds.
using NodeVisitor = std::function<void(const Kelp& node, std::size_t list)>;

// Decodes like the function above but does not keep the virtual nodes: each
// is handed to `onNode` (the record is reused for the next node), and the
// response returned has no VirtualNodes. Memory then stays near the size of
// the text, whatever the number of nodes. When decoding fails, the nodes
// handed over before the failure must be dropped by the caller.
Expected<std::optional<DescribeVirtualNodesResponse>> DecodeDescribeVirtualNodesResponse(
    JsonText body, const NodeVisitor& onNode);

// Which fields of visited nodes are filled in. The others are left empty;
// they are still read and checked (a value of the wrong type fails the
// decoding as always), unless SkipRest is set: then they are stepped over
// unread, which is only right for a text that has already been read in full,
// to get the wanted fields faster the second time.
struct NodeFields {
  std::vector<std::string_view> Wanted;  // field names, as in JSON; empty: all
  bool SkipRest = false;
  // When set, only the nodes of this node list are read and handed over; the
  // other lists are stepped over unread, as with SkipRest.
  std::optional<std::size_t> OnlyList = std::nullopt;
};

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
                                                               const NodeFields& fields = {});

  // Reads the text of the last Decode again, without indexing it anew.
  // Only after a Decode that succeeded, and while its text is unchanged.
  Expected<std::optional<DescribeVirtualNodesResponse>> Replay(const NodeVisitor& onNode,
                                                               const NodeFields& fields = {});

  // How many node lists the last read with a visitor met (0: the answer had
  // none). The last of them is the one the answer holds.
  std::size_t NodeLists() const { return m_nodeLists; }
  // Whether that last list was null rather than an array.
  bool LastNodeListIsNull() const { return m_lastListNull; }

 private:
  struct Parser;
  Expected<std::optional<DescribeVirtualNodesResponse>> DecodeText(JsonText body, const NodeVisitor* onNode,
                                                                   const NodeFields& fields);
  std::unique_ptr<Parser> m_parser;
  std::size_t m_nodeLists = 0;
  bool m_lastListNull = false;
};

// Receives the nodes of an answer read by NodeStream.
class NodeConsumer {
 public:
  virtual ~NodeConsumer() = default;
  // One node of the node list being read; the record is reused for the next.
  virtual void Node(const Kelp& node) = 0;
  // The answer names its node list again (a repeated key, as in the full
  // decoding the last one holds): the nodes handed over so far no longer
  // count.
  virtual void Restart() = 0;
};

// Reads an answer that arrives in pieces, split anywhere, handing its nodes
// to the consumer as soon as they are complete, so that neither the answer
// nor the records of all nodes are held. Every value is checked with the
// rules of the full decoding; the result and the error are the full
// decoding's, also for damaged answers (their rest is then kept and read by
// the full decoding at the end). Nodes handed over before a failure must be
// dropped by the consumer.
class NodeStream {
 public:
  // `wanted`: the fields filled in for the consumer, as JSON names (empty:
  // all); the others are still read and checked.
  explicit NodeStream(NodeConsumer& consumer, std::vector<std::string_view> wanted = {});
  ~NodeStream();
  NodeStream(const NodeStream&) = delete;
  NodeStream& operator=(const NodeStream&) = delete;

  void Feed(std::string_view piece);

  // Ends the answer. The response without its nodes: VirtualNodes is an
  // empty list when the list that holds was an array, absent when it was
  // null or missing; the bare document null gives no record.
  Expected<std::optional<DescribeVirtualNodesResponse>> Finish();

  // Whether the answer so far was read in pieces throughout, with nothing
  // of it kept for the full decoding (an answer of the usual shape is).
  bool Streamed() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Reads an answer held whole, as one piece of a NodeStream.
Expected<std::optional<DescribeVirtualNodesResponse>> ReadNodes(std::string_view body, NodeConsumer& consumer,
                                                                std::vector<std::string_view> wanted = {});

// Compact JSON with every field in declaration order. Lists that are absent
// are written as null, present empty ones as []. Texts get the HTML-safe
// escapes (\u003c, \u003e, \u0026, \u2028, \u2029) on top of the usual JSON
// ones, and each invalid UTF-8 byte is written as \ufffd.
std::string ToJson(const DescribeVirtualNodesResponse& response);
std::string ToJson(const NullableList<Kelp>& nodes);
std::string ToJson(const Kelp& node);
// Appends ToJson(node) to `out`.
void AppendJson(std::string& out, const Kelp& node);

}  // namespace kelp::api
