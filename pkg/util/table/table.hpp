#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::util::table {

// The number of terminal columns `text` takes: East Asian wide characters
// (emoji such as U+2705 included) count two, combining marks and control
// characters none, and each byte of broken UTF-8 one.
std::size_t DisplayWidth(std::string_view text);

// Splits `text` at spaces into lines no wider than `limit` columns, filling
// each line greedily. A word wider than the limit gets a line of its own and
// is not broken. A text that fits is returned as it is.
std::vector<std::string> WrapCell(std::string_view text, std::size_t limit);

// A bordered text table:
//
//   |-------|-------|
//   | NAME  | VALUE |
//   |-------|-------|
//   | a     | b     |
//   |-------|-------|
//
// Headers are upper-cased and centred; cells are padded on the right (plain
// numbers on the left). Cells wider than 30 columns wrap at spaces onto
// further lines of the same row.
class Table {
 public:
  explicit Table(std::vector<std::string> headers);

  // Rows shorter than the header get empty cells; extra cells are dropped.
  void Append(std::vector<std::string> row);
  void Render(std::ostream& out) const;

  static constexpr std::size_t kWrapWidth = 30;

 private:
  std::vector<std::string> m_headers;
  std::vector<std::vector<std::string>> m_rows;
};

}  // namespace kelp::util::table
