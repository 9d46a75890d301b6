#include "pkg/cmd/list/print.hpp"

#include "base/write_error.hpp"
#include "pkg/api/json.hpp"
#include "pkg/util/fomatter/shown_text.hpp"
#include "pkg/util/fomatter/tab_writer.hpp"
#include "pkg/util/fomatter/time_since.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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
    return OutputWriteFailed();
  }
  return {};
}

// Appends one row of the table, without its line feed. Wide rows also name
// the node's network and placement.
void FormatRow(std::string& row, const api::Kelp& node, bool wide, std::chrono::system_clock::time_point now) {
  // Values come from the answer: control and format characters in them are
  // escaped, so that they can neither act on the terminal nor break or hide
  // in the columns.
  const auto cell = [&](std::string_view text) {
    row.push_back('\t');
    AppendShownText(row, text);
  };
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

// Text held in blocks of about a mebibyte, so that holding a large text
// neither copies it again and again while it grows nor takes twice its size.
// Past a few mebibytes the full blocks go to an unnamed temporary file (the
// system's page cache rather than the program's memory), so that what is
// held for a large listing does not add the listing's size to the memory
// of the program on top of everything else; without such a file the blocks
// stay in memory.
class TextBlocks {
 public:
  // The block to append to; Commit after appending.
  std::string& Back() {
    if (m_blocks.empty()) NewBlock();
    return m_blocks.back();
  }
  void Commit() {
    if (Back().size() < kBlockBytes) return;
    m_held += Back().size();
    if (m_held > kSpillBytes && !m_failed) Spill();
    NewBlock();
  }
  void Append(std::string_view text) {
    while (!text.empty()) {
      std::string& back = Back();
      const std::size_t take = std::min(text.size(), std::max<std::size_t>(kBlockBytes - std::min(back.size(), kBlockBytes), 1));
      back.append(text.substr(0, take));
      text.remove_prefix(take);
      Commit();
    }
  }
  void Clear() {
    m_blocks.clear();
    m_file.reset();
    m_held = 0;
    m_failed = false;
  }
  bool Empty() const { return !m_file && (m_blocks.empty() || m_blocks.front().empty()); }

  // Writes the text and a line feed.
  Status WriteLine(std::ostream& out) {
    if (m_failed) return OutputWriteFailed();
    if (m_file) {
      std::rewind(m_file.get());
      std::string chunk(64 * 1024, '\0');
      while (const std::size_t read = std::fread(chunk.data(), 1, chunk.size(), m_file.get())) {
        out.write(chunk.data(), static_cast<std::streamsize>(read));
      }
      if (std::ferror(m_file.get()) != 0) return OutputWriteFailed();
    }
    for (const std::string& block : m_blocks) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return kelp::cmd::list::WriteLine(out, "");
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  static constexpr std::size_t kSpillBytes = std::size_t{2} << 20;

  struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  void NewBlock() {
    if (m_file && !m_blocks.empty()) {
      m_blocks.back().clear();  // its text is in the file; its memory is reused
      return;
    }
    m_blocks.emplace_back().reserve(kBlockBytes + kBlockBytes / 8);
  }

  // Moves the full blocks to the temporary file, opening it first.
  void Spill() {
    if (!m_file) m_file.reset(std::tmpfile());
    if (!m_file) return;  // no file: the text stays in memory
    for (const std::string& block : m_blocks) {
      if (std::fwrite(block.data(), 1, block.size(), m_file.get()) != block.size()) m_failed = true;
    }
    m_blocks.erase(m_blocks.begin(), m_blocks.end() - 1);
  }

  std::vector<std::string> m_blocks;
  std::unique_ptr<std::FILE, CloseFile> m_file;
  std::size_t m_held = 0;  // bytes of full blocks so far
  bool m_failed = false;   // the file refused a write
};

// What a format makes of the nodes, held until the answer has been read.
class Output : public api::NodeConsumer {
 public:
  // The fields of a node the format shows, as JSON names (empty: all).
  virtual std::vector<std::string_view> Fields() const = 0;
  // Takes a piece of the answer's text as it arrives.
  virtual void Text(std::string_view) {}
  // Writes what was gathered; `response` is the answer without its nodes,
  // `raw` the answer's text when it was held whole.
  virtual Status Write(std::ostream& out, const std::optional<api::DescribeVirtualNodesResponse>& response,
                       std::optional<std::string_view> raw) = 0;
};

// The answer as it came, once all of it has been checked.
class RawOutput : public Output {
 public:
  void Node(const api::Kelp&) override {}
  void Restart() override {}
  // Its nodes are only checked; the name is filled in for a consumer that
  // also takes them.
  std::vector<std::string_view> Fields() const override { return {"VirtualNodeId", "VirtualNodeName"}; }
  void Text(std::string_view piece) override { m_text.Append(piece); }
  Status Write(std::ostream& out, const std::optional<api::DescribeVirtualNodesResponse>&,
               std::optional<std::string_view> raw) override {
    return raw ? WriteLine(out, *raw) : m_text.WriteLine(out);
  }

 private:
  TextBlocks m_text;
};

// The JSON of the node list that holds, written node by node as they come.
class JsonOutput : public Output {
 public:
  void Node(const api::Kelp& node) override {
    std::string& back = m_json.Back();
    back.push_back(m_json.Empty() ? '[' : ',');
    api::AppendJson(back, node);
    m_json.Commit();
  }
  void Restart() override { m_json.Clear(); }
  std::vector<std::string_view> Fields() const override { return {}; }
  Status Write(std::ostream& out, const std::optional<api::DescribeVirtualNodesResponse>& response,
               std::optional<std::string_view>) override {
    // No list at all, or a bare null answer, is written as null, and so is
    // a last list that was null; a last list without nodes as [].
    if (!response || !response->VirtualNodes) return WriteLine(out, "null");
    if (m_json.Empty()) return WriteLine(out, "[]");
    m_json.Append("]");
    return m_json.WriteLine(out);
  }

 private:
  TextBlocks m_json;
};

// The default or the wide table. Each row is formatted and measured as its
// node comes and kept; the rows are laid out and written at the end.
class TableOutput : public Output {
 public:
  TableOutput(bool wide, std::chrono::system_clock::time_point now) : m_wide(wide), m_now(now) { Restart(); }

  void Node(const api::Kelp& node) override {
    const std::size_t start = m_rows.size();
    FormatRow(m_rows, node, m_wide, m_now);
    m_layout.Measure(std::string_view(m_rows).substr(start));
    m_rows.push_back('\n');
  }

  // The columns are measured afresh for each node list.
  void Restart() override {
    m_layout = TabLayout(kMinWidth, kPadding);
    m_layout.Measure(Header());
    m_rows.clear();
  }

  std::vector<std::string_view> Fields() const override {
    std::vector<std::string_view> fields = {"VirtualNodeId", "VirtualNodeName", "CreationTime", "Status"};
    if (m_wide) {
      fields.insert(fields.end(), {"IntranetIp", "ResourceGroupId", "VpcId", "VirtualNodeSecurityGroupId",
                                   "VirtualNodeVSwitchId"});
    }
    return fields;
  }

  Status Write(std::ostream& out, const std::optional<api::DescribeVirtualNodesResponse>& response,
               std::optional<std::string_view>) override {
    if (!response || !response->VirtualNodes) m_rows.clear();  // the list that holds is null
    ChunkedOutput output(out);
    const auto writeLine = [&](std::string_view line) {
      m_layout.Render(line, output.Buffer());
      output.Buffer().push_back('\n');
      output.Commit();
    };
    writeLine(Header());
    for (std::string_view rows = m_rows; !rows.empty();) {
      const std::size_t end = rows.find('\n');
      writeLine(rows.substr(0, end));
      rows.remove_prefix(end + 1);
    }
    return output.Close();
  }

 private:
  // The tab after "VSW ID" is part of the header: it pads that title to its
  // column width, while the rows end with their unpadded vSwitch id.
  std::string_view Header() const {
    return m_wide ? "KELP ID\tKELP NAME\tCREATED\tSTATUS\tIP\tRG ID\tVPC ID\tSG ID\tVSW ID\t"
                  : "KELP ID\tKELP NAME\tCREATED\tSTATUS";
  }

  bool m_wide;
  std::chrono::system_clock::time_point m_now;
  TabLayout m_layout{kMinWidth, kPadding};
  std::string m_rows;  // the rows of the list that holds, each ending with a line feed
};

std::unique_ptr<Output> MakeOutput(std::string_view outputFormat, std::chrono::system_clock::time_point now) {
  if (outputFormat == "raw") return std::make_unique<RawOutput>();
  if (outputFormat == "json") return std::make_unique<JsonOutput>();
  return std::make_unique<TableOutput>(outputFormat == "wide", now);
}

// Hands each node to the format and to a second consumer.
class Tee : public api::NodeConsumer {
 public:
  Tee(api::NodeConsumer& first, api::NodeConsumer* second) : m_first(first), m_second(second) {}
  void Node(const api::Kelp& node) override {
    m_first.Node(node);
    if (m_second != nullptr) m_second->Node(node);
  }
  void Restart() override {
    m_first.Restart();
    if (m_second != nullptr) m_second->Restart();
  }

 private:
  api::NodeConsumer& m_first;
  api::NodeConsumer* m_second;
};

}  // namespace

struct ListingPrinter::State {
  State(std::string_view outputFormat, std::chrono::system_clock::time_point now, api::NodeConsumer* alsoTo)
      : Format(MakeOutput(outputFormat, now)), Both(*Format, alsoTo), Stream(Both, Format->Fields()) {}

  std::unique_ptr<Output> Format;
  Tee Both;
  api::NodeStream Stream;
};

ListingPrinter::ListingPrinter(std::string_view outputFormat, std::chrono::system_clock::time_point now,
                               api::NodeConsumer* alsoTo)
    : m_state(std::make_unique<State>(outputFormat, now, alsoTo)) {}

ListingPrinter::~ListingPrinter() = default;

void ListingPrinter::Feed(std::string_view piece) {
  m_state->Format->Text(piece);
  m_state->Stream.Feed(piece);
}

Status ListingPrinter::Finish(std::ostream& out) { return Finish(out, std::nullopt); }

Status ListingPrinter::Finish(std::ostream& out, std::optional<std::string_view> raw) {
  KELP_TRY_ASSIGN(const auto response, m_state->Stream.Finish());
  return m_state->Format->Write(out, response, raw);
}

Status printVirtualNodes(api::JsonText body, std::string_view outputFormat, std::ostream& out,
                         std::chrono::system_clock::time_point now) {
  // The answer is at hand: "raw" prints it from where it is.
  ListingPrinter printer(outputFormat, now);
  printer.m_state->Stream.Feed(body.Text);
  return printer.Finish(out, body.Text);
}

Status printVirtualNodes(api::JsonText body, std::string_view outputFormat, std::ostream& out) {
  return printVirtualNodes(body, outputFormat, out, std::chrono::system_clock::now());
}

}  // namespace kelp::cmd::list
