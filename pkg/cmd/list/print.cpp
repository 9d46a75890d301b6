#include "pkg/cmd/list/print.hpp"

#include "pkg/api/json.hpp"
#include "pkg/util/fomatter/shown_text.hpp"
#include "pkg/util/fomatter/tab_writer.hpp"
#include "pkg/util/fomatter/time_since.hpp"

#include <iterator>
#include <ostream>
#include <string>

namespace kelp::cmd::list {
namespace {

using util::fomatter::AppendShownText;
using util::fomatter::AppendTimeSinceInHuman;
using util::fomatter::ChunkedOutput;
using util::fomatter::TabLayout;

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

// One row of the table, without its line feed. Wide rows also name the
// node's network and placement.
void FormatRow(std::string& row, const api::Kelp& node, bool wide, std::chrono::system_clock::time_point now) {
  // Values come from the answer: control and format characters in them are
  // escaped, so that they can neither act on the terminal nor break or hide
  // in the columns.
  const auto cell = [&](std::string_view text) {
    row.push_back('\t');
    AppendShownText(row, text);
  };
  row.clear();
  AppendShownText(row, node.VirtualNodeId);
  cell(node.VirtualNodeName);
  // The age is the program's own text, with nothing in it to escape.
  row.push_back('\t');
  AppendTimeSinceInHuman(row, node.CreationTime, now);
  cell(node.Status);
  if (wide) {
    cell(node.IntranetIp);
    cell(node.ResourceGroupId);
    cell(node.VpcId);
    cell(node.VirtualNodeSecurityGroupId);
    cell(node.VirtualNodeVSwitchId);
  }
}

}  // namespace

Status printVirtualNodes(api::JsonText body, std::string_view outputFormat, std::ostream& out,
                         std::chrono::system_clock::time_point now) {
  if (outputFormat == "raw") {
    // The answer is printed only once all of it has been checked; its nodes
    // are read one after another and not kept, and only one field of each
    // is filled in (an empty list of fields would mean all of them).
    KELP_TRY(api::ResponseReader().Decode(
        body, [](const api::Kelp&, std::size_t) {}, api::NodeFields{.Wanted = {"VirtualNodeId"}}));
    return WriteLine(out, body.Text);
  }
  if (outputFormat == "json") {
    // Each node is written out as it is read, so that only the text is held,
    // not the records of all nodes. A key repeated in the answer gives
    // several node lists, of which the last holds: each starts afresh.
    api::ResponseReader reader;
    std::string json;
    std::size_t written = 0;  // node lists whose nodes are in `json`, counted from 1
    KELP_TRY(reader.Decode(body, [&](const api::Kelp& node, std::size_t list) {
      if (list + 1 != written) {
        json.assign("[");
        written = list + 1;
      } else {
        json.push_back(',');
      }
      api::AppendJson(json, node);
    }));
    // No list at all, or a bare null answer, is written as null, and so is
    // a last list that was null; a last list without nodes as [].
    if (reader.NodeLists() == 0 || reader.LastNodeListIsNull()) return WriteLine(out, "null");
    if (written != reader.NodeLists()) json.assign("[");
    json.push_back(']');
    return WriteLine(out, json);
  }

  // The answer is read twice: the first pass checks all of it and measures
  // the columns, the second writes the rows. The records of all nodes are
  // never held at once, and nothing is written unless the whole answer
  // decodes.
  const bool wide = outputFormat == "wide";
  // The tab after "VSW ID" is part of the header: it pads that title to its
  // column width, while the rows end with their unpadded vSwitch id.
  const std::string_view header = wide ? "KELP ID\tKELP NAME\tCREATED\tSTATUS\tIP\tRG ID\tVPC ID\tSG ID\tVSW ID\t"
                                       : "KELP ID\tKELP NAME\tCREATED\tSTATUS";
  // Only the fields shown are filled in; the others are checked in the
  // first pass and not read at all in the second.
  api::NodeFields fields{.Wanted = {"VirtualNodeId", "VirtualNodeName", "CreationTime", "Status"}};
  if (wide) {
    fields.Wanted.insert(fields.Wanted.end(), {"IntranetIp", "ResourceGroupId", "VpcId",
                                               "VirtualNodeSecurityGroupId", "VirtualNodeVSwitchId"});
  }
  // A key repeated in the answer gives several node lists, of which only
  // the last holds: the columns are measured afresh for each list.
  TabLayout layout(kMinWidth, kPadding);
  std::size_t measured = 0;  // lists whose rows the layout has measured, counted from 1
  const auto measureAfresh = [&] {
    layout = TabLayout(kMinWidth, kPadding);
    layout.Measure(header);
  };
  measureAfresh();
  api::ResponseReader reader;
  std::string row;
  KELP_TRY(reader.Decode(
      body,
      [&](const api::Kelp& node, std::size_t list) {
        if (list + 1 != measured) {
          measureAfresh();
          measured = list + 1;
        }
        FormatRow(row, node, wide, now);
        layout.Measure(row);
      },
      fields));
  if (measured != reader.NodeLists()) measureAfresh();  // the last list is null or empty

  ChunkedOutput output(out);
  const auto writeLine = [&](std::string_view line) {
    layout.Render(line, output.Buffer());
    output.Buffer().push_back('\n');
    output.Commit();
  };
  writeLine(header);
  if (reader.NodeLists() > 0) {
    KELP_TRY(reader.Replay(
        [&](const api::Kelp& node, std::size_t) {
          FormatRow(row, node, wide, now);
          writeLine(row);
        },
        api::NodeFields{.Wanted = fields.Wanted, .SkipRest = true, .OnlyList = reader.NodeLists() - 1}));
  }
  return output.Close();
}

Status printVirtualNodes(api::JsonText body, std::string_view outputFormat, std::ostream& out) {
  return printVirtualNodes(body, outputFormat, out, std::chrono::system_clock::now());
}

}  // namespace kelp::cmd::list
