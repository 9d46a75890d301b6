/*
 * Lays out tab-separated text by reading it twice: the first pass finds the width of each column
 * block, the second writes the cells padded to it. Both go through one walk that numbers the
 * blocks in order of opening, so a number from the second pass finds the width stored by the
 * first. Flush runs both passes over the collected text and sends the lines through a chunked
 * buffer, which remembers a failed write until it is closed.
 */
#include "pkg/util/fomatter/tab_writer.hpp"

#include "base/write_error.hpp"
#include "pkg/util/utf8.hpp"

#include <algorithm>
#include <ostream>

namespace kelp::util::fomatter {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

TabLayout::TabLayout(std::size_t minWidth, std::size_t padding) : m_minWidth(minWidth), m_padding(padding) {}

// A block of column j stays open while consecutive lines have column j; a
// line with fewer columns closes the ones beyond. Both passes see the same
// lines, so they number the blocks alike.
template <class Visit>
std::string_view TabLayout::Walk(std::string_view line, Visit&& visit) {
  std::size_t cellStart = 0;
  std::size_t column = 0;
  for (std::size_t tab = line.find('\t'); tab != std::string_view::npos; tab = line.find('\t', cellStart)) {
    // A column that is not open yet starts a new block. With the lines "a\tb", "c" and "d\te", the
    // middle one has no column, so "a" and "d" get blocks 0 and 1 with separate widths.
    if (column == m_open.size()) {
      m_open.push_back(m_blocks++);
    }
    visit(line.substr(cellStart, tab - cellStart), m_open[column]);
    cellStart = tab + 1;
    ++column;
  }
  if (m_open.size() > column) {
    m_open.resize(column);
  }
  return line.substr(cellStart);
}

void TabLayout::Measure(std::string_view line) {
  Walk(line, [&](std::string_view cell, std::size_t block) {
    if (block == m_widths.size()) {
      m_widths.push_back(m_minWidth);
    }
    m_widths[block] = std::max(m_widths[block], CountRunes(cell) + m_padding);
  });
}

void TabLayout::Render(std::string_view line, std::string& out) {
  if (!m_rendering) {
    m_rendering = true;
    // Numbering starts again at 0 while the measured widths stay.
    m_open.clear();
    m_blocks = 0;
  }
  const std::string_view trailing = Walk(line, [&](std::string_view cell, std::size_t block) {
    out.append(cell);
    // With padding 2 and cells "a" and "ccc", a block is 5 wide unless the minimum is larger, so
    // "a" gets 4 spaces. The unsigned subtraction relies on Measure having seen this same cell.
    out.append(m_widths[block] - CountRunes(cell), ' ');
  });
  out.append(trailing);
}

TabWriter::TabWriter(std::ostream& out, std::size_t minWidth, std::size_t padding)
    : m_out(out), m_minWidth(minWidth), m_padding(padding) {}

void TabWriter::Write(std::string_view text) { m_buffer.append(text); }

Status TabWriter::Flush() {
  // The text after the last line feed is a line too, written without one.
  const auto forEachLine = [&](auto&& fn) {
    std::string_view text = m_buffer;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
      fn(text.substr(0, end), false);
      text.remove_prefix(end + 1);
    }
    fn(text, true);
  };
  TabLayout layout(m_minWidth, m_padding);
  forEachLine([&](std::string_view line, bool) { layout.Measure(line); });
  ChunkedOutput out(m_out);
  forEachLine([&](std::string_view line, bool last) {
    layout.Render(line, out.Buffer());
    if (!last) {
      out.Buffer().push_back('\n');
    }
    out.Commit();
  });
  m_buffer.clear();
  return out.Close();
}

ChunkedOutput::ChunkedOutput(std::ostream& out) : m_out(out) { m_buffer.reserve(kChunk + 1024); }

void ChunkedOutput::Commit() {
  if (m_buffer.size() < kChunk) {
    return;
  }
  if (!m_failed) {
    m_out.write(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
    m_failed = !m_out;
  }
  // Cleared after a failure too, so dropped output does not pile up.
  m_buffer.clear();
}

Status ChunkedOutput::Close() {
  if (!m_failed) {
    m_out.write(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
    m_out.flush();
    m_failed = !m_out;
  }
  m_buffer.clear();
  if (m_failed) {
    return OutputWriteFailed();
  }
  return {};
}

}  // namespace kelp::util::fomatter
