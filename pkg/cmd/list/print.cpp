#include "pkg/cmd/list/print.hpp"

#include "pkg/api/json.hpp"
#include "pkg/util/fomatter/tab_writer.hpp"
#include "pkg/util/fomatter/time_since.hpp"

#include <fmt/format.h>

#include <ostream>

namespace kelp::cmd::list {
namespace {

using util::fomatter::TabWriter;
using util::fomatter::TimeSinceInHuman;

// Columns are separated by at least four spaces.
constexpr std::size_t kMinWidth = 4;
constexpr std::size_t kPadding = 4;

Status WriteLine(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.put('\n');
  out.flush();
  if (!out) {
    return MakeError("failed to write output");
  }
  return {};
}

void WriteDefaultTable(TabWriter& writer, const std::vector<api::Kelp>& nodes,
                       std::chrono::system_clock::time_point now) {
  writer.Write("KELP ID\tKELP NAME\tCREATED\tSTATUS\n");
  for (const api::Kelp& node : nodes) {
    writer.Write(fmt::format("{}\t{}\t{}\t{}\n", node.VirtualNodeId, node.VirtualNodeName,
                             TimeSinceInHuman(node.CreationTime, now), node.Status));
  }
}

void WriteWideTable(TabWriter& writer, const std::vector<api::Kelp>& nodes,
                    std::chrono::system_clock::time_point now) {
  // The tab after "VSW ID" is part of the header: it pads that title to its
  // column width, while the rows end with their unpadded vSwitch id.
  writer.Write("KELP ID\tKELP NAME\tCREATED\tSTATUS\tIP\tRG ID\tVPC ID\tSG ID\tVSW ID\t\n");
  for (const api::Kelp& node : nodes) {
    writer.Write(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", node.VirtualNodeId, node.VirtualNodeName,
                             TimeSinceInHuman(node.CreationTime, now), node.Status, node.IntranetIp,
                             node.ResourceGroupId, node.VpcId, node.VirtualNodeSecurityGroupId,
                             node.VirtualNodeVSwitchId));
  }
}

}  // namespace

Status printVirtualNodes(std::string_view body, std::string_view outputFormat, std::ostream& out,
                         std::chrono::system_clock::time_point now) {
  KELP_TRY_ASSIGN(const auto response, api::DecodeDescribeVirtualNodesResponse(body));
  if (outputFormat == "raw") {
    return WriteLine(out, body);
  }

  // An answer of bare null counts as one without nodes.
  const api::NullableList<api::Kelp> noNodes;
  const api::NullableList<api::Kelp>& nodes = response ? response->VirtualNodes : noNodes;
  if (outputFormat == "json") {
    return WriteLine(out, api::ToJson(nodes));
  }

  static const std::vector<api::Kelp> kEmpty;
  TabWriter writer(out, kMinWidth, kPadding);
  if (outputFormat == "wide") {
    WriteWideTable(writer, nodes ? *nodes : kEmpty, now);
  } else {
    WriteDefaultTable(writer, nodes ? *nodes : kEmpty, now);
  }
  return writer.Flush();
}

Status printVirtualNodes(std::string_view body, std::string_view outputFormat, std::ostream& out) {
  return printVirtualNodes(body, outputFormat, out, std::chrono::system_clock::now());
}

}  // namespace kelp::cmd::list
