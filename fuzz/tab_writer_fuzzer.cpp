// The column aligner. Its output must equal the layout worked out here from
// the definition: every line keeps its cells in order, each column cell is
// padded to the width of its block (the consecutive lines that have that
// column): the widest cell plus the padding, at least the minimum width.
//
// Input: byte 0 the minimum width (mod 16), byte 1 the padding (mod 8),
// byte 2 the size of the pieces handed to Write (1 to 16); the rest is text.
#include "fuzz/fuzz_check.hpp"
#include "pkg/util/fomatter/tab_writer.hpp"
#include "pkg/util/strings.hpp"
#include "pkg/util/utf8.hpp"

#include <algorithm>
#include <sstream>

namespace {

// Code points, each byte of broken UTF-8 counting as one.
std::size_t Runes(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 1;
    for (const std::size_t candidate : {std::size_t{2}, std::size_t{3}, std::size_t{4}}) {
      if (i + candidate <= text.size() && kelp::util::IsValidUtf8(text.substr(i, candidate)) &&
          static_cast<unsigned char>(text[i]) >= 0x80) {
        length = candidate;
        break;
      }
    }
    i += length;
    ++count;
  }
  return count;
}

std::string Layout(std::string_view text, std::size_t minWidth, std::size_t padding) {
  std::vector<std::vector<std::string_view>> lines;
  for (const std::string_view line : kelp::util::Split(text, '\n')) lines.push_back(kelp::util::Split(line, '\t'));
  auto columns = [&lines](std::size_t n) { return lines[n].size() - 1; };

  std::string out;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    for (std::size_t j = 0; j < lines[n].size(); ++j) {
      out.append(lines[n][j]);
      if (j == columns(n)) break;
      std::size_t first = n;
      while (first > 0 && columns(first - 1) > j) --first;
      std::size_t width = minWidth;
      for (std::size_t k = first; k < lines.size() && columns(k) > j; ++k) {
        width = std::max(width, Runes(lines[k][j]) + padding);
      }
      out.append(width - Runes(lines[n][j]), ' ');
    }
    if (n + 1 < lines.size()) out.push_back('\n');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t minWidth = data[0] % 16;
  const std::size_t padding = data[1] % 8;
  const std::size_t piece = 1 + data[2] % 16;
  const std::string_view text = kelp::fuzz::AsText(data + 3, size - 3);

  std::ostringstream out;
  kelp::util::fomatter::TabWriter writer(out, minWidth, padding);
  for (std::size_t i = 0; i < text.size(); i += piece) writer.Write(text.substr(i, piece));
  KELP_FUZZ_CHECK(writer.Flush().has_value());
  const std::string written = out.str();
  const std::string expected = Layout(text, minWidth, padding);
  if (written != expected) {
    std::fprintf(stderr, "aligned:\n%s\nexpected:\n%s\n", written.c_str(), expected.c_str());
  }
  KELP_FUZZ_CHECK(written == expected);

  // Flush forgets what it wrote.
  KELP_FUZZ_CHECK(writer.Flush().has_value());
  KELP_FUZZ_CHECK(out.str() == written);
  return 0;
}
