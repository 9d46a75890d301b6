#include "pkg/util/fomatter/tab_writer.hpp"

#include "pkg/util/utf8.hpp"

#include <algorithm>
#include <ostream>
#include <vector>

namespace kelp::util::fomatter {
namespace {

struct Cell {
  std::string_view Text;
  std::size_t Width = 0;
  std::size_t Block = 0;  // index into the block widths; unused for trailing cells
};

struct Line {
  std::size_t FirstCell = 0;
  std::size_t CellCount = 0;  // the last cell is the trailing one
};

}  // namespace

TabWriter::TabWriter(std::ostream& out, std::size_t minWidth, std::size_t padding)
    : m_out(out), m_minWidth(minWidth), m_padding(padding) {}

void TabWriter::Write(std::string_view text) { m_buffer.append(text); }

Status TabWriter::Flush() {
  std::vector<Cell> cells;
  std::vector<Line> lines;
  std::size_t start = 0;
  Line line;
  for (std::size_t i = 0; i <= m_buffer.size(); ++i) {
    const bool atEnd = i == m_buffer.size();
    if (atEnd || m_buffer[i] == '\t' || m_buffer[i] == '\n') {
      const std::string_view text(m_buffer.data() + start, i - start);
      cells.push_back({text, CountRunes(text), 0});
      ++line.CellCount;
      start = i + 1;
      if (atEnd || m_buffer[i] == '\n') {
        lines.push_back(line);
        line = Line{cells.size(), 0};
      }
    }
  }

  // One pass over the lines assigns each column cell to its block: a block
  // of column j stays open while consecutive lines have column j. Open blocks
  // are kept per column; a line with fewer columns closes the ones beyond.
  std::vector<std::size_t> blockWidths;
  std::vector<std::size_t> open;  // open[j] = block index of column j
  for (const Line& l : lines) {
    const std::size_t columns = l.CellCount - 1;
    if (open.size() > columns) {
      open.resize(columns);
    }
    for (std::size_t j = 0; j < columns; ++j) {
      Cell& cell = cells[l.FirstCell + j];
      if (j == open.size()) {
        open.push_back(blockWidths.size());
        blockWidths.push_back(m_minWidth);
      }
      cell.Block = open[j];
      blockWidths[cell.Block] = std::max(blockWidths[cell.Block], cell.Width + m_padding);
    }
  }

  std::string out;
  out.reserve(m_buffer.size() + m_buffer.size() / 2);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const Line& l = lines[n];
    for (std::size_t j = 0; j < l.CellCount; ++j) {
      const Cell& cell = cells[l.FirstCell + j];
      out.append(cell.Text);
      if (j + 1 < l.CellCount) {
        out.append(blockWidths[cell.Block] - cell.Width, ' ');
      }
    }
    // The text after the last line feed is written without one.
    if (n + 1 < lines.size()) {
      out.push_back('\n');
    }
  }
  m_buffer.clear();

  m_out.write(out.data(), static_cast<std::streamsize>(out.size()));
  m_out.flush();
  if (!m_out) {
    return MakeError("failed to write output");
  }
  return {};
}

}  // namespace kelp::util::fomatter
