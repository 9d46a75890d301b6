/*
 * Lays out text cells as a bordered table, with widths counted in terminal columns and not in
 * bytes. Append fits a row to the headers. Render first upper-cases the headers, splits and wraps
 * the cells and finds the widest line of each column, and only then prints. Measuring and padding
 * both use DisplayWidth, so the padding subtractions cannot go below zero.
 */
#include "pkg/util/table/table.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <ostream>

namespace kelp::util::table {
namespace {

// Calls visit(codepoint, bytes) for each code point; broken bytes come as -1.
template <class Visit>
void ForEachCodePoint(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = -1;
    const utf8proc_ssize_t n =
        utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    // Stepping over one byte keeps the loop moving and lets decoding resume at the next valid
    // sequence.
    if (n <= 0) {
      visit(-1, text.substr(i, 1));
      ++i;
      continue;
    }
    visit(cp, text.substr(i, static_cast<std::size_t>(n)));
    i += static_cast<std::size_t>(n);
  }
}

std::string ToUpper(std::string_view text) {
  std::string out;
  ForEachCodePoint(text, [&out](utf8proc_int32_t cp, std::string_view raw) {
    if (cp < 0) {
      out.append(raw);
      return;
    }
    // UTF-8 needs at most 4 bytes for a code point. The upper-case form may differ in length from
    // the original.
    utf8proc_uint8_t buffer[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_toupper(cp), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  });
  return out;
}

// A newline at the end gives an empty last line: "a\n" becomes "a" and "", so the cell is two
// lines high.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A plain number ("42", "-3.5", "80%") is aligned to the right.
bool IsNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.back() == '%') text.remove_suffix(1);
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  // Requires a leading digit, so "-", "%" and ".5" are text while "5." is a number.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  bool dot = false;
  for (const char c : text) {
    if (c == '.' && !dot) {
      dot = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

std::string Spaces(std::size_t n) { return std::string(n, ' '); }

void Border(std::ostream& out, const std::vector<std::size_t>& widths) {
  out << '|';
  // The 2 covers the blank on each side of the cell.
  for (const std::size_t w : widths) out << std::string(w + 2, '-') << '|';
  out << '\n';
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  ForEachCodePoint(text, [&width](utf8proc_int32_t cp, std::string_view) {
    if (cp < 0) {
      ++width;
      return;
    }
    // A combining mark has width 0 and adds nothing, while a wide East Asian character adds 2.
    const int w = utf8proc_charwidth(cp);
    if (w > 0) width += static_cast<std::size_t>(w);
  });
  return width;
}

std::vector<std::string> WrapCell(std::string_view text, std::size_t limit) {
  // Text that fits keeps its spacing; text that is wrapped loses repeated, leading and trailing
  // blanks.
  if (DisplayWidth(text) <= limit) return {std::string(text)};
  std::vector<std::string> lines;
  std::string line;
  std::size_t lineWidth = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    const std::size_t wordWidth = DisplayWidth(word);
    // With a limit of 10, "hello" and "world" need 5 + 1 + 5 = 11 and are parted. A word wider
    // than the limit is not cut and stands on a line of its own.
    if (!line.empty() && lineWidth + 1 + wordWidth > limit) {
      lines.push_back(std::move(line));
      // A moved-from string has unspecified content, so it is cleared before reuse.
      line.clear();
      lineWidth = 0;
    }
    if (!line.empty()) {
      line.push_back(' ');
      ++lineWidth;
    }
    line.append(word);
    lineWidth += wordWidth;
  }
  // A text of blanks alone gives one empty line, so the result is never empty.
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

Table::Table(std::vector<std::string> headers) : m_headers(std::move(headers)) {}

void Table::Append(std::vector<std::string> row) {
  // Missing cells become empty and surplus ones are dropped. Render indexes each row by header and
  // relies on this.
  row.resize(m_headers.size());
  m_rows.push_back(std::move(row));
}

void Table::Render(std::ostream& out) const {
  const std::size_t columns = m_headers.size();
  std::vector<std::string> headers;
  std::vector<std::size_t> widths(columns, 0);
  for (std::size_t c = 0; c < columns; ++c) {
    headers.push_back(ToUpper(m_headers[c]));
    widths[c] = DisplayWidth(headers[c]);
  }

  // Each row becomes a list of lines per cell.
  std::vector<std::vector<std::vector<std::string>>> rows;
  for (const auto& row : m_rows) {
    std::vector<std::vector<std::string>> cells;
    for (std::size_t c = 0; c < columns; ++c) {
      std::vector<std::string> lines;
      for (const auto& line : SplitLines(row[c])) {
        for (auto& wrapped : WrapCell(line, kWrapWidth)) lines.push_back(std::move(wrapped));
      }
      // Measured after wrapping, since an uncut long word can widen the column beyond the limit.
      for (const auto& line : lines) widths[c] = std::max(widths[c], DisplayWidth(line));
      cells.push_back(std::move(lines));
    }
    rows.push_back(std::move(cells));
  }

  Border(out, widths);
  out << '|';
  for (std::size_t c = 0; c < columns; ++c) {
    // The odd blank goes to the right: a gap of 5 puts 2 before the header and 3 after.
    const std::size_t gap = widths[c] - DisplayWidth(headers[c]);
    out << ' ' << Spaces(gap / 2) << headers[c] << Spaces(gap - gap / 2) << " |";
  }
  out << '\n';
  Border(out, widths);

  for (const auto& cells : rows) {
    std::size_t height = 1;
    for (const auto& lines : cells) height = std::max(height, lines.size());
    for (std::size_t l = 0; l < height; ++l) {
      out << '|';
      for (std::size_t c = 0; c < columns; ++c) {
        // Cells with fewer lines than the tallest one in the row are filled with blanks.
        const std::string text = l < cells[c].size() ? cells[c][l] : std::string();
        const std::string pad = Spaces(widths[c] - DisplayWidth(text));
        // Decided for each line, so one column can hold both alignments.
        if (IsNumber(text)) {
          out << ' ' << pad << text << " |";
        } else {
          out << ' ' << text << pad << " |";
        }
      }
      out << '\n';
    }
  }
  Border(out, widths);
}

}  // namespace kelp::util::table
