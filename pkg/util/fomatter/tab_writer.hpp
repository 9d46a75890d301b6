#pragma once

#include "base/error.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::util::fomatter {

// The column layout of tab-separated lines:
//   - each line is split at tabs; a cell followed by a tab belongs to a column,
//     the text after the last tab is the line's trailing cell and is written
//     as it is;
//   - the cells of one column in consecutive lines that all have that column
//     form a block, padded on the right with spaces to the block's width:
//     the widest cell plus `padding`, but at least `minWidth`;
//   - widths count Unicode code points (an invalid byte counts as one).
// It takes two passes over the same lines in the same order: Measure each
// line, then Render each line. Nothing of the lines is kept, so a table can
// be laid out while its rows are produced twice instead of being held.
class TabLayout {
 public:
  TabLayout(std::size_t minWidth, std::size_t padding);

  // First pass: one line, without its line feed.
  void Measure(std::string_view line);

  // Second pass: appends the line laid out (without a line feed) to `out`.
  // The first call ends the first pass.
  void Render(std::string_view line, std::string& out);

 private:
  // Calls visit(cell, block) for each column cell of the line and returns
  // the trailing cell, keeping track of which blocks are open.
  template <class Visit>
  std::string_view Walk(std::string_view line, Visit&& visit);

  std::size_t m_minWidth;
  std::size_t m_padding;
  std::vector<std::size_t> m_widths;  // per block
  std::vector<std::size_t> m_open;    // block number of each open column
  std::size_t m_blocks = 0;           // blocks opened so far in this pass
  bool m_rendering = false;
};

// Aligns tab-separated text in columns (see TabLayout). Text is collected by
// Write and laid out by Flush. Only tabs separate cells and only line feeds
// end lines.
class TabWriter {
 public:
  TabWriter(std::ostream& out, std::size_t minWidth, std::size_t padding);

  void Write(std::string_view text);

  // Writes the collected text aligned and forgets it. Fails when the stream
  // is (or ends up) in a failed state.
  Status Flush();

 private:
  std::ostream& m_out;
  std::size_t m_minWidth;
  std::size_t m_padding;
  std::string m_buffer;
};

// Hands text to a stream in pieces of about 64 KiB, so large output is never
// held whole. Once a write fails, later ones are dropped and Close reports
// the failure.
class ChunkedOutput {
 public:
  explicit ChunkedOutput(std::ostream& out);

  std::string& Buffer() { return m_buffer; }
  // Passes the buffer on once it is large enough.
  void Commit();
  // Passes on what is left and flushes the stream.
  Status Close();

 private:
  std::ostream& m_out;
  std::string m_buffer;
  bool m_failed = false;
};

}  // namespace kelp::util::fomatter
