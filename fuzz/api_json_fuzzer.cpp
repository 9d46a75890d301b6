// Decoding of "DescribeVirtualNodes" answers and the JSON writer of the
// records: what decodes is written, the writing decodes to the same records
// and writing those again gives the same text. The node list and each node
// are written on their own as well, and must read back inside an answer.
#include "fuzz/fuzz_check.hpp"
#include "pkg/api/json.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = kelp::api::DecodeDescribeVirtualNodesResponse(kelp::fuzz::AsText(data, size));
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
