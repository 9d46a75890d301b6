#pragma once

#include "base/error.hpp"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kelp::util::fomatter {

// Aligns tab-separated text in columns. Text is collected by Write and laid
// out by Flush:
//   - each line is split at tabs; a cell followed by a tab belongs to a column,
//     the text after the last tab is the line's trailing cell and is written
//     as it is;
//   - the cells of one column in consecutive lines that all have that column
//     form a block, padded on the right with spaces to the block's width:
//     the widest cell plus `padding`, but at least `minWidth`;
//   - widths count Unicode code points (an invalid byte counts as one).
// Only tabs separate cells and only line feeds end lines.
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

}  // namespace kelp::util::fomatter
