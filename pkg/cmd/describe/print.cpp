#include "pkg/cmd/describe/print.hpp"

#include "base/write_error.hpp"
#include "pkg/api/json.hpp"
#include "pkg/util/fomatter/shown_text.hpp"
#include "pkg/util/fomatter/tab_writer.hpp"
#include "pkg/util/fomatter/time_since.hpp"
#include "pkg/util/html.hpp"

#include <fmt/format.h>

#include <ostream>

namespace kelp::cmd::describe {
namespace {

using util::EscapeHTML;
using util::fomatter::ShownText;
using util::fomatter::TabWriter;

// A value of the detail block as shown: HTML-escaped, then with control and
// format characters escaped (see ShownText) so that they cannot act on the
// terminal, break lines or hide in them.
std::string Shown(std::string_view value) { return ShownText(EscapeHTML(value)); }

// The tag and event tables separate columns by at least eight spaces.
constexpr std::size_t kMinWidth = 8;
constexpr std::size_t kPadding = 8;

Status WriteText(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) {
    return OutputWriteFailed();
  }
  return {};
}

std::string JoinedVSwitchIds(const api::Kelp& node) {
  std::string joined;
  const std::size_t count = node.VSwitchIds ? node.VSwitchIds->size() : 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) {
      joined.push_back(',');
    }
    joined.append((*node.VSwitchIds)[i]);
  }
  return joined;
}

// The labels are the long-standing ones, quirks included ("RegionId :" with
// a space, "CreationTime:" without one), and the last line has no line feed:
// the tables below start with their own.
Status WriteDetails(std::ostream& out, const api::Kelp& node) {
  const std::string text = fmt::format(
      "KelpId: {}\n"
      "KelpName: {}\n"
      "ClusterId: {}\n"
      "RegionId : {}\n"
      "ResourceGroupId: {}\n"
      "VpcId: {}\n"
      "SecurityGroupId: {}\n"
      "VSwitchId: {}\n"
      "KelpSecurityGroupId: {}\n"
      "KelpVSwitchId: {}\n"
      "Status: {}\n"
      "CreationTime:{}\n"
      "IntranetIp: {}\n"
      "InternetIp: {}",
      Shown(node.VirtualNodeId), Shown(node.VirtualNodeName), Shown(node.ClusterId), Shown(node.RegionId),
      Shown(node.ResourceGroupId), Shown(node.VpcId), Shown(node.SecurityGroupId),
      Shown(JoinedVSwitchIds(node)), Shown(node.VirtualNodeSecurityGroupId), Shown(node.VirtualNodeVSwitchId),
      Shown(node.Status), Shown(node.CreationTime), Shown(node.IntranetIp), Shown(node.InternetIp));
  if (Status written = WriteText(out, text); !written) {
    return OutputWriteFailed(fmt::format("parse to template failed: {}", written.error().Message()));
  }
  return {};
}

Status WriteTags(std::ostream& out, const std::vector<api::Tag>& tags) {
  TabWriter writer(out, kMinWidth, kPadding);
  writer.Write("\nTags:\n  Key\tValue\n  -----\t-----\n");
  for (const api::Tag& tag : tags) {
    writer.Write(fmt::format("  {}\t{}\n", ShownText(tag.Key), ShownText(tag.Value)));
  }
  return writer.Flush();
}

Status WriteEvents(std::ostream& out, const std::vector<api::Event>& events, bool afterTags,
                   std::chrono::system_clock::time_point now) {
  TabWriter writer(out, kMinWidth, kPadding);
  if (!afterTags) {
    // Ends the detail block's last line; the tags table already did.
    writer.Write("\n");
  }
  writer.Write("Events:\n  Type\tReason\tAgent\tMessage\n  -----\t-----\t-----\t-----\n");
  for (const api::Event& event : events) {
    // "Agent" shows how long ago the event last happened.
    writer.Write(fmt::format("  {}\t{}\t{}\t{}\n", ShownText(event.Type), ShownText(event.Reason),
                             util::fomatter::TimeSinceInHuman(event.LastTimestamp, now),
                             ShownText(event.Message)));
  }
  return writer.Flush();
}

}  // namespace

Status printVirtualNode(std::string_view body, std::string_view kelpId, std::string_view outputFormat,
                        std::ostream& out, std::chrono::system_clock::time_point now) {
  if (outputFormat == "raw") {
    KELP_TRY(WriteText(out, body));
    return WriteText(out, "\n");
  }

  KELP_TRY_ASSIGN(const auto response, api::DecodeDescribeVirtualNodesResponse(body));
  // An answer of bare null holds no node either.
  const std::size_t count = response && response->VirtualNodes ? response->VirtualNodes->size() : 0;
  if (count == 0) {
    return MakeError(fmt::format("not found kelp {}\n", kelpId));
  }
  if (count > 1) {
    return MakeError(fmt::format("found two kelps {}\n", body));
  }

  const api::Kelp& node = response->VirtualNodes->front();
  KELP_TRY(WriteDetails(out, node));
  const bool hasTags = node.Tags && !node.Tags->empty();
  if (hasTags) {
    KELP_TRY(WriteTags(out, *node.Tags));
  }
  if (node.Events && !node.Events->empty()) {
    KELP_TRY(WriteEvents(out, *node.Events, hasTags, now));
  }
  return {};
}

Status printVirtualNode(std::string_view body, std::string_view kelpId, std::string_view outputFormat,
                        std::ostream& out) {
  return printVirtualNode(body, kelpId, outputFormat, out, std::chrono::system_clock::now());
}

}  // namespace kelp::cmd::describe
