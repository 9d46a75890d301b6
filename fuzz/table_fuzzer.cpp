// The bordered table. Whatever the cells hold (line feeds, wide or broken
// UTF-8, long words), every output line starts and ends with "|" and all
// lines are equally wide; each row takes at least one line.
//
// Input: records separated by 0x1E, fields by 0x1F; the first record gives
// the headers (line feeds in headers become spaces: the program's headers
// are fixed one-line words), the others the rows.
#include "fuzz/fuzz_check.hpp"
#include "pkg/util/strings.hpp"
#include "pkg/util/table/table.hpp"

#include <algorithm>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto records = kelp::util::Split(kelp::fuzz::AsText(data, size), '\x1e');
  std::vector<std::string> headers;
  for (const std::string_view field : kelp::util::Split(records[0], '\x1f')) {
    std::string header(field);
    std::replace(header.begin(), header.end(), '\n', ' ');
    headers.push_back(std::move(header));
  }
  kelp::util::table::Table table(headers);
  for (std::size_t r = 1; r < records.size(); ++r) {
    std::vector<std::string> row;
    for (const std::string_view field : kelp::util::Split(records[r], '\x1f')) row.emplace_back(field);
    table.Append(std::move(row));
  }

  std::ostringstream out;
  table.Render(out);
  const std::string text = out.str();
  KELP_FUZZ_CHECK(text.ends_with("\n"));
  const auto lines = kelp::util::Split(std::string_view(text).substr(0, text.size() - 1), '\n');
  KELP_FUZZ_CHECK(lines.size() >= 4 + (records.size() - 1));
  const std::size_t width = kelp::util::table::DisplayWidth(lines.front());
  for (const std::string_view line : lines) {
    KELP_FUZZ_CHECK(line.size() >= 2 && line.front() == '|' && line.back() == '|');
    KELP_FUZZ_CHECK(kelp::util::table::DisplayWidth(line) == width);
  }
  KELP_FUZZ_CHECK(lines.front() == lines[2] && lines.front() == lines.back());
  return 0;
}
