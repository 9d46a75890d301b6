/*
 * Checks that reading a DescribeVirtualNodes answer piece by piece gives the result of decoding it
 * whole. Stream feeds the pieces to a NodeStream, which hands nodes to a Collect and returns the
 * other fields from Finish. ExpectSameAsFull compares both outcomes, success or error, with
 * DecodeDescribeVirtualNodesResponse, so the full decoder is the reference and few expected values
 * are spelled out here. Short bodies are tried at every split, large ones at coarse cuts. The last
 * test covers reading only chosen fields.
 */
#include "pkg/api/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelp::api {
namespace {

// Keeps the nodes of the list that holds, as a printer does.
class Collect : public NodeConsumer {
 public:
  void Node(const Kelp& node) override { Nodes.push_back(node); }
  // Drops what an earlier list gave. With two "VirtualNodes" keys, "first" and then "second", only
  // "second" may remain, as in the full decoding.
  void Restart() override { Nodes.clear(); }
  std::vector<Kelp> Nodes;
};

using Decoded = Expected<std::optional<DescribeVirtualNodesResponse>>;

// Reads `body` in pieces cut at `cuts` (ascending offsets); `streamed`
// tells whether it was read in pieces throughout.
Decoded Stream(std::string_view body, const std::vector<std::size_t>& cuts, Collect& collect,
               bool* streamed = nullptr) {
  NodeStream stream(collect);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    // Cuts {40, 600} give bytes 0 to 39, then 40 to 599, then the rest. A cut past the end of the
    // body would make the next substr throw.
    stream.Feed(body.substr(from, cut - from));
    from = cut;
  }
  // With no cuts this is the whole body. An empty body still gets one Feed, of an empty piece.
  stream.Feed(body.substr(from));
  auto result = stream.Finish();
  // Asked after Finish, so that the answer covers the last step of the reading too.
  if (streamed != nullptr) *streamed = stream.Streamed();
  return result;
}

// The streaming reading must give what the full decoding gives: the same
// error text, or the same fields, the same nodes of the list that holds and
// the same null or empty list.
void ExpectSameAsFull(std::string_view body, const std::vector<std::size_t>& cuts,
                      bool wantStreamed = false) {
  const Decoded full = DecodeDescribeVirtualNodesResponse(body);
  Collect collect;
  bool inPieces = false;
  const Decoded streamed = Stream(body, cuts, collect, &inPieces);
  // A well-formed answer is read in pieces, not kept for the full decoding.
  if (wantStreamed) {
    EXPECT_TRUE(inPieces);
  }
  // The message is built only when exactly one of the two failed, so it takes the error from the
  // side that has one.
  ASSERT_EQ(streamed.has_value(), full.has_value()) << (full ? streamed.error().Message() : full.error().Message());
  if (!full) {
    EXPECT_EQ(streamed.error().Message(), full.error().Message());
    return;
  }
  // A reading can succeed and still hold no response. Both must agree on that before either is
  // dereferenced.
  ASSERT_EQ(streamed->has_value(), full->has_value());
  if (!*full) return;
  DescribeVirtualNodesResponse want = **full;
  const std::vector<Kelp> nodes = want.VirtualNodes.value_or(std::vector<Kelp>{});
  // The streamed response carries no nodes, as they went to the consumer. Emptying the wanted list
  // keeps "present but empty" apart from null, and the nodes are compared on their own below.
  if (want.VirtualNodes) want.VirtualNodes.emplace();
  EXPECT_EQ(**streamed, want);
  EXPECT_EQ(collect.Nodes, nodes);
}

// Whole, cut at every single offset, and in pieces of one byte.
void ExpectSameAsFullAtEverySplit(std::string_view body) {
  // For a body of n bytes (n > 0) this makes n + 1 comparisons, each decoding the body twice, so
  // bodies given here should be short.
  SCOPED_TRACE(std::string(body.substr(0, 200)));
  {
    SCOPED_TRACE("whole");
    ExpectSameAsFull(body, {});
  }
  // Stops at the last byte, so both pieces hold something. Cuts count bytes and so also fall
  // inside escapes, keywords and numbers.
  for (std::size_t cut = 1; cut < body.size(); ++cut) {
    SCOPED_TRACE(fmt::format("cut at {}", cut));
    ExpectSameAsFull(body, {cut});
  }
  std::vector<std::size_t> bytes;
  for (std::size_t cut = 1; cut < body.size(); ++cut) bytes.push_back(cut);
  SCOPED_TRACE("byte by byte");
  ExpectSameAsFull(body, bytes);
}

constexpr std::string_view kNode =
    R"({"VirtualNodeId":"vnd-1","VirtualNodeName":"a \"b\" \\ c","Status":"Ready","CreationTime":"2024-04-29T07:57:00Z","Events":[{"Count":3}],"Tags":[{"Key":"k","Value":"v"}]})";

TEST(NodeStreamTest, ReadsLikeTheFullDecodingAtEverySplit) {
  const std::string node(kNode);
  const std::vector<std::string> bodies = {
      // well-formed answers
      R"({"TotalCount":2,"RequestId":"r","VirtualNodes":[)" + node + "," + node + R"(],"NextToken":"t"})",
      " \n{ \"VirtualNodes\" : [ " + node + " , {} ] } \n",
      R"({"VirtualNodes":[]})",
      R"({"VirtualNodes":null})",
      R"({})",
      R"(null)",
      R"({"VirtualNodes":[null,)" + node + "]}",
      R"({"virtualnodes":[)" + node + "]}",
      R"({"Virtual\u004eodes":[)" + node + "]}",
      R"({"VirtualNodes":[{"VirtualNodeId":"\ud800"}],"Other":{"a":[1,{"b":"]"}]}})",
      R"({"VirtualNodes":[{"VirtualNodeId":"first"}],"VirtualNodes":[{"VirtualNodeId":"second"}]})",
      R"({"VirtualNodes":[{"VirtualNodeId":"first"}],"VirtualNodes":null})",
      R"({"VirtualNodes":[{"VirtualNodeId":"first"}],"VirtualNodes":[]})",
      R"({"VirtualNodes":null,"VirtualNodes":[{"VirtualNodeId":"second"}]})",
      R"({"VirtualNodes":[{"Unknown":123456789012345678901234567890}]})",
      // values of the wrong type
      R"({"VirtualNodes":[)" + node + R"(,{"Events":[{"Count":"3"}]}]})",
      R"({"TotalCount":"x","VirtualNodes":[{"Status":1}]})",
      R"({"VirtualNodes":[{"Status":1}],"TotalCount":"x"})",
      R"({"VirtualNodes":[1]})",
      R"({"VirtualNodes":"none"})",
      R"([])",
      // syntax errors, also after a value of the wrong type
      R"({"VirtualNodes":[{"Status":1}],"TotalCount":tru})",
      R"({"VirtualNodes":[{"Status":1},{"Status":"a" "b"}]})",
      R"({"VirtualNodes":[)" + node + "," + node,
      R"({"VirtualNodes":[)" + node + "}",
      R"({"VirtualNodes":[)" + node + "]}x",
      R"({"VirtualNodes":[)" + node + ",]}",
      R"({"VirtualNodes":[,)" + node + "]}",
      R"({"VirtualNodes":[)" + node + " " + node + "]}",
      R"({"VirtualNodes":[{"Status":"Ready})",
      R"({"VirtualNodes":[{"Status":"a)" "\x01" R"("}]})",
      R"({"VirtualNodes":[{"Status":"a)" "\xff" R"("}],"TotalCount":"x"})",
      R"({"VirtualNodes":[{"Status":1}],"RequestId":")" "\xc3" R"("})",
      R"({"VirtualNodes":[{"Status":"a"]}]})",
      R"({"VirtualNodes" [)" + node + "]}",
      R"({"VirtualNodes":[)" + node + "]",
      R"({"VirtualNodes":[{"Status":"\x"}]})",
      "",
      "   ",
  };
  for (const std::string& body : bodies) ExpectSameAsFullAtEverySplit(body);
}

TEST(NodeStreamTest, KeepsTheNestingLimitOfTheFullDecoding) {
  const auto nested = [](std::size_t depth) {
    // Three brackets surround the inner ones, so depths 996, 997 and 998 nest 999, 1000 and 1001
    // levels.
    return R"({"VirtualNodes":[{"Unknown":)" + std::string(depth, '[') + std::string(depth, ']') + "}]}";
  };
  for (std::size_t depth : {996u, 997u, 998u}) {
    SCOPED_TRACE(depth);
    ExpectSameAsFull(nested(depth), {});
    // The inner brackets start at offset 28, so these cuts fall after 12 and after 572 of them,
    // while the nesting is still growing.
    ExpectSameAsFull(nested(depth), {40, 600});
  }
}

// An answer of many nodes, read in several batches, with a fault at one
// node or none.
std::string LargeAnswer(std::size_t nodes, std::size_t faultAt, std::string_view fault) {
  std::string body = R"({"TotalCount":)" + std::to_string(nodes) + R"(,"VirtualNodes":[)";
  for (std::size_t i = 0; i < nodes; ++i) {
    if (i > 0) body += ",\n";
    // The separator is already written, so the fault stands as an item of its own. A faultAt equal
    // to `nodes` is never reached and leaves the answer whole.
    if (i == faultAt) {
      body += fault;
      continue;
    }
    // Some names hold escapes and brackets, which the cutting of items must
    // step over inside strings.
    const std::string name = i % 7 == 0 ? fmt::format(R"(node \"{}\" {{[\\]}} \\)", i) : fmt::format("node {}", i);
    body += fmt::format(R"({{"VirtualNodeId":"vnd-{}","VirtualNodeName":"{}","Status":"Ready",)"
                        R"("CreationTime":"2024-04-29T07:57:00Z","VSwitchIds":["vsw-a","vsw-b"]}})",
                        i, name);
  }
  body += R"(],"RequestId":"req"})";
  return body;
}

TEST(NodeStreamTest, ReadsLargeAnswersInAnyPiecesLikeTheFullDecoding) {
  constexpr std::size_t kNodes = 3000;
  // `valid` also demands that the answer was read in pieces throughout. Rows with a fault leave it
  // false, and only their error text is compared.
  const struct {
    const char* name;
    std::size_t faultAt;
    std::string_view fault;
    bool valid = false;
  } cases[] = {
      {"no fault", kNodes, "", true},
      {"wrong type in the middle", 1500, R"({"VirtualNodeId":7})"},
      {"wrong type in the last node", kNodes - 1, R"({"Events":[{"Count":1.5}]})"},
      {"syntax error in the last node", kNodes - 1, R"({"VirtualNodeId":"x",})"},
      {"syntax error at the start", 0, R"({"VirtualNodeId" "x"})"},
      {"null node", 10, "null", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = LargeAnswer(kNodes, c.faultAt, c.fault);
    ExpectSameAsFull(body, {}, c.valid);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 16384; at < body.size(); at += 16384) cuts.push_back(at);
    ExpectSameAsFull(body, cuts, c.valid);
    std::vector<std::size_t> odd;
    // Steps vary from 1000 to 1016 (7, 1014, 2025, ...), so the cuts drift through the nodes.
    for (std::size_t at = 7; at < body.size(); at += 1000 + at % 17) odd.push_back(at);
    ExpectSameAsFull(body, odd, c.valid);
  }
}

TEST(NodeStreamTest, FillsOnlyTheWantedFieldsAndStillChecksTheOthers) {
  const std::string body = R"({"VirtualNodes":[)" + std::string(kNode) + "]}";
  Collect collect;
  NodeStream stream(collect, {"VirtualNodeId", "Status"});
  stream.Feed(body);
  ASSERT_TRUE(stream.Finish().has_value());
  ASSERT_EQ(collect.Nodes.size(), 1u);
  Kelp want;
  want.VirtualNodeId = "vnd-1";
  want.Status = "Ready";
  // Comparing the whole node also shows that the name, time, events and tags in the input were
  // left unset.
  EXPECT_EQ(collect.Nodes.front(), want);

  Collect other;
  // Cpu is not among the wanted fields, yet its wrong type must still fail the reading, with the
  // item's index in the message.
  const auto broken = ReadNodes(R"({"VirtualNodes":[{"VirtualNodeId":"a","Cpu":1}]})", other, {"VirtualNodeId"});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().Message(),
            "json: cannot unmarshal number 1 into field DescribeVirtualNodesResponse.VirtualNodes[0].Cpu of type "
            "string");
}

}  // namespace
}  // namespace kelp::api
