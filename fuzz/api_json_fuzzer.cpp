// Decoding of "DescribeVirtualNodes" answers and the JSON writer of the
// records: what decodes is written, the writing decodes to the same records
// and writing those again gives the same text. The node list and each node
// are written on their own as well, and must read back inside an answer.
// The streaming reader (a visitor per node, some fields only, a second pass
// over the same index, whether the list that holds was null) must agree
// with the full decoding on every input, and so must the reading of the
// answer in pieces.
#include "fuzz/fuzz_check.hpp"
#include "pkg/api/json.hpp"

#include <algorithm>
#include <vector>

namespace {

using kelp::api::DescribeVirtualNodesResponse;

DescribeVirtualNodesResponse MustDecode(const std::string& text) {
  auto decoded = kelp::api::DecodeDescribeVirtualNodesResponse(text);
  if (!decoded) {
    std::fprintf(stderr, "written JSON does not decode: %s\n%s\n", decoded.error().Message().c_str(),
                 text.c_str());
  }
  KELP_FUZZ_CHECK(decoded.has_value());
  KELP_FUZZ_CHECK(decoded->has_value());
  return **decoded;
}

// The fields the streaming passes below fill in; the others stay empty.
kelp::api::Kelp Only(const kelp::api::Kelp& node) {
  kelp::api::Kelp kept;
  kept.VirtualNodeId = node.VirtualNodeId;
  kept.Status = node.Status;
  kept.Events = node.Events;
  return kept;
}

void CheckStreaming(std::string_view input,
                    const kelp::Expected<std::optional<DescribeVirtualNodesResponse>>& full) {
  const kelp::api::NodeFields wanted{.Wanted = {"VirtualNodeId", "Status", "Events"}};
  kelp::api::ResponseReader reader;
  std::vector<kelp::api::Kelp> first;
  std::vector<kelp::api::Kelp> lastList;  // the nodes of the last list handed over
  std::size_t lastSeen = 0;
  const auto streamed = reader.Decode(
      input,
      [&](const kelp::api::Kelp& node, std::size_t list) {
        if (list + 1 != lastSeen) lastList.clear();
        lastSeen = list + 1;
        first.push_back(node);
        lastList.push_back(node);
      },
      wanted);
  KELP_FUZZ_CHECK(streamed.has_value() == full.has_value());
  if (!full) {
    KELP_FUZZ_CHECK(streamed.error().Message() == full.error().Message());
    return;
  }
  KELP_FUZZ_CHECK(streamed->has_value() == full->has_value());
  std::vector<kelp::api::Kelp> want;
  if (*full && (*full)->VirtualNodes) {
    for (const kelp::api::Kelp& node : *(*full)->VirtualNodes) want.push_back(Only(node));
  }
  // A repeated key gives several node lists, of which the full decoding
  // keeps the last: that list's nodes are what it keeps.
  if (lastSeen != reader.NodeLists()) lastList.clear();  // the last list is null or empty
  KELP_FUZZ_CHECK(lastList == want);
  // Whether the list that holds was null, as the full decoding has it.
  if (*full) {
    KELP_FUZZ_CHECK(reader.LastNodeListIsNull() == (reader.NodeLists() > 0 && !(*full)->VirtualNodes));
  }

  std::vector<kelp::api::Kelp> second;
  const auto replay = [&](const kelp::api::Kelp& node, std::size_t) { second.push_back(node); };
  const auto replayed = reader.Replay(replay, {.Wanted = wanted.Wanted, .SkipRest = true});
  KELP_FUZZ_CHECK(replayed.has_value());
  KELP_FUZZ_CHECK(second == first);
  if (reader.NodeLists() > 0) {
    second.clear();
    KELP_FUZZ_CHECK(
        reader.Replay(replay, {.Wanted = wanted.Wanted, .SkipRest = true, .OnlyList = reader.NodeLists() - 1})
            .has_value());
    KELP_FUZZ_CHECK(second == want);
  }
}

// Keeps the nodes of the list that holds, as a printer does.
class Collect : public kelp::api::NodeConsumer {
 public:
  void Node(const kelp::api::Kelp& node) override { Nodes.push_back(node); }
  void Restart() override { Nodes.clear(); }
  std::vector<kelp::api::Kelp> Nodes;
};

// Reading the answer in pieces, cut at places drawn from the input itself,
// gives the full decoding's error, or its fields and the nodes of the list
// that holds.
void CheckPieces(std::string_view input,
                 const kelp::Expected<std::optional<DescribeVirtualNodesResponse>>& full) {
  Collect collect;
  kelp::api::NodeStream stream(collect);
  std::size_t at = 0;
  std::size_t step = input.empty() ? 1 : 1 + static_cast<unsigned char>(input.back()) % 61;
  while (at < input.size()) {
    const std::size_t size = std::min(step, input.size() - at);
    stream.Feed(input.substr(at, size));
    at += size;
    step = 1 + (step * 7 + static_cast<unsigned char>(input[at - 1])) % 97;
  }
  const auto streamed = stream.Finish();
  KELP_FUZZ_CHECK(streamed.has_value() == full.has_value());
  if (!full) {
    KELP_FUZZ_CHECK(streamed.error().Message() == full.error().Message());
    return;
  }
  KELP_FUZZ_CHECK(streamed->has_value() == full->has_value());
  if (!*full) return;
  DescribeVirtualNodesResponse want = **full;
  std::vector<kelp::api::Kelp> nodes = want.VirtualNodes.value_or(std::vector<kelp::api::Kelp>{});
  if (want.VirtualNodes) want.VirtualNodes.emplace();
  KELP_FUZZ_CHECK(**streamed == want);
  KELP_FUZZ_CHECK(collect.Nodes == nodes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = kelp::fuzz::AsText(data, size);
  auto decoded = kelp::api::DecodeDescribeVirtualNodesResponse(input);
  CheckStreaming(input, decoded);
  CheckPieces(input, decoded);
  if (!decoded || !decoded->has_value()) return 0;
  const DescribeVirtualNodesResponse& response = **decoded;

  const std::string text = kelp::api::ToJson(response);
  const DescribeVirtualNodesResponse again = MustDecode(text);
  KELP_FUZZ_CHECK(again == response);
  KELP_FUZZ_CHECK(kelp::api::ToJson(again) == text);

  DescribeVirtualNodesResponse nodesOnly;
  nodesOnly.VirtualNodes = response.VirtualNodes;
  const std::string list = kelp::api::ToJson(response.VirtualNodes);
  KELP_FUZZ_CHECK(MustDecode("{\"VirtualNodes\":" + list + "}") == nodesOnly);

  if (response.VirtualNodes) {
    for (const kelp::api::Kelp& node : *response.VirtualNodes) {
      DescribeVirtualNodesResponse one;
      one.VirtualNodes.emplace().push_back(node);
      KELP_FUZZ_CHECK(MustDecode("{\"VirtualNodes\":[" + kelp::api::ToJson(node) + "]}") == one);
    }
  }
  return 0;
}
