// Decoding of "DescribeVirtualNodes" answers and the JSON writer of the
// records: what decodes is written, the writing decodes to the same records
// and writing those again gives the same text. The node list and each node
// are written on their own as well, and must read back inside an answer.
// The streaming reader (a visitor per node, some fields only, a second pass
// over the same index) must agree with the full decoding on every input.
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
  const kelp::api::NodeFields wanted{{"VirtualNodeId", "Status", "Events"}, false};
  kelp::api::ResponseReader reader;
  std::vector<kelp::api::Kelp> first;
  const auto streamed = reader.Decode(input, [&](const kelp::api::Kelp& node) { first.push_back(node); }, wanted);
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
  // A node list given twice (a repeated key) is handed over twice, while the
  // full decoding keeps the last: what it keeps ends what was handed over.
  KELP_FUZZ_CHECK(first.size() >= want.size());
  KELP_FUZZ_CHECK(std::equal(want.begin(), want.end(), first.end() - static_cast<std::ptrdiff_t>(want.size())));

  std::vector<kelp::api::Kelp> second;
  const auto replayed =
      reader.Replay([&](const kelp::api::Kelp& node) { second.push_back(node); }, {wanted.Wanted, true});
  KELP_FUZZ_CHECK(replayed.has_value());
  KELP_FUZZ_CHECK(second == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = kelp::fuzz::AsText(data, size);
  auto decoded = kelp::api::DecodeDescribeVirtualNodesResponse(input);
  CheckStreaming(input, decoded);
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
