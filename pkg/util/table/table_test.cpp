/*
 * Checks the measuring and wrapping of text on their own, then whole tables built from them. The
 * table tests compare the complete output, borders and padding included, so a change of one space
 * fails them. Expected rows line up in terminal columns, not in characters or bytes.
 */
#include "pkg/util/table/table.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kelp::util::table {
namespace {

TEST(DisplayWidthTest, CountsTerminalColumns) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t want;
  };
  // The status text measures 7 + 1 + 2 = 10: seven letters, a space and a wide mark.
  const Case cases[] = {
      {"ascii", "enabled", 7},
      {"empty", "", 0},
      {"check mark is wide", "\u2705", 2},
      {"status with mark", "enabled \u2705", 10},
      {"cjk", "\u540d\u5b57", 4},
      {"combining accent adds nothing", "e\u0301", 1},
      {"latin-1 letter", "\u00e9", 1},
      {"broken utf8 counts per byte", "a\xff\xfe", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DisplayWidth(c.text), c.want);
  }
}

TEST(WrapCellTest, WrapsAtSpaces) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::vector<std::string> want;
  };
  // With limit 9, "aaaa bbbb" takes 4 + 1 + 4 columns and just fits. The last case has to count
  // columns: its text is only 7 characters long and would stay on one line if characters were
  // counted, but it takes 12 columns.
  const Case cases[] = {
      {"fits unchanged, spaces kept", "disabled   ", 30, {"disabled   "}},
      {"exactly at the limit", "aaaa bbbb", 9, {"aaaa bbbb"}},
      {"greedy lines", "aaaa bbbb cccc dddd", 9, {"aaaa bbbb", "cccc dddd"}},
      {"long word stands alone",
       "a https://code.example.com/very/long/path b",
       10,
       {"a", "https://code.example.com/very/long/path", "b"}},
      {"runs of spaces collapse when wrapping", "aaaa   bbbb  cccc", 9, {"aaaa bbbb", "cccc"}},
      {"wide characters measured by columns",
       "\u540d\u5b57 \u540d\u5b57 \u540d",
       9,
       {"\u540d\u5b57 \u540d\u5b57", "\u540d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WrapCell(c.text, c.limit), c.want);
  }
}

std::string Render(const Table& table) {
  std::ostringstream out;
  table.Render(out);
  return out.str();
}

TEST(TableTest, BordersHeadersAndRows) {
  Table table({"Addon Name", "Status", "Maintainer", "Repository"});
  table.Append({"tarn-profile", "enabled \u2705", "TARN Group", "https://x.test/t.git"});
  table.Append({"kelp-approver", "disabled   ", "TARN Group", "https://x.test/k.git"});
  // The trailing spaces of "disabled   " count, so that cell's 11 columns set the width of STATUS,
  // and the border adds one dash for the space on each side. Centring leaves 5 spare columns
  // there, 2 before the header and 3 after. The row with the wide mark is one character shorter
  // than its border.
  const std::string want =
      "|---------------|-------------|------------|----------------------|\n"
      "|  ADDON NAME   |   STATUS    | MAINTAINER |      REPOSITORY      |\n"
      "|---------------|-------------|------------|----------------------|\n"
      "| tarn-profile  | enabled \u2705  | TARN Group | https://x.test/t.git |\n"
      "| kelp-approver | disabled    | TARN Group | https://x.test/k.git |\n"
      "|---------------|-------------|------------|----------------------|\n";
  EXPECT_EQ(Render(table), want);
}

TEST(TableTest, WrapsWideCellsAndAlignsNumbers) {
  Table table({"name", "note", "n"});
  table.Append({"a", "one two three four five six seven eight", "7"});
  table.Append({"bb", "short", "12.5"});
  table.Append({"c"});  // missing cells are empty
  // The note breaks after "six" at 27 columns, since " seven" would make 33. The column then
  // shrinks to those 27 instead of keeping the wrap limit of 30, and the other cells of the
  // continuation line stay blank.
  const std::string want =
      "|------|-----------------------------|------|\n"
      "| NAME |            NOTE             |  N   |\n"
      "|------|-----------------------------|------|\n"
      "| a    | one two three four five six |    7 |\n"
      "|      | seven eight                 |      |\n"
      "| bb   | short                       | 12.5 |\n"
      "| c    |                             |      |\n"
      "|------|-----------------------------|------|\n";
  EXPECT_EQ(Render(table), want);
}

TEST(TableTest, EmptyTableHasHeaderOnly) {
  Table table({"a", "bc"});
  // With no rows, the border under the header and the closing one follow each other directly.
  EXPECT_EQ(Render(table),
            "|---|----|\n"
            "| A | BC |\n"
            "|---|----|\n"
            "|---|----|\n");
}

}  // namespace
}  // namespace kelp::util::table
