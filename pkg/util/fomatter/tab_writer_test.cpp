/*
 * Compares TabWriter's output with exact text, then checks that it buffers across writes and
 * flushes, and that it reports a stream which refuses data. TabLayout and ChunkedOutput are
 * exercised only through TabWriter.
 */
#include "pkg/util/fomatter/tab_writer.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

namespace kelp::util::fomatter {
namespace {

TEST(TabWriterTest, AlignsColumns) {
  struct Case {
    const char* name;
    std::size_t minWidth;
    std::size_t padding;
    std::string input;
    std::string want;
  };
  // The widths can be worked out by hand. In the first case "AAA" needs 3 + 4 = 7 and "BB" needs 2
  // + 4 = 6. In the minimum width case "abcdefghij" makes its block 10 + 1 = 11; the blank line
  // ends that block, so the later "x" gets the minimum of 8 rather than 1 + 1.
  const Case cases[] = {
      {"widest cell plus padding, trailing cell unpadded", 4, 4, "A\tBB\tC\nAAA\tB\tCCCC\n",
       "A      BB    C\nAAA    B     CCCC\n"},
      {"widths count code points, not bytes", 4, 4, "名前\tX\nab\tY\né\tZ\n",
       "名前    X\nab    Y\né     Z\n"},
      {"an invalid byte counts as one", 4, 4, "\xff\tx\nab\ty\n", "\xff     x\nab    y\n"},
      {"a line without the column ends the block", 4, 4, "a\tb\nlonger\tc\nnone\nx\ty\n",
       "a         b\nlonger    c\nnone\nx    y\n"},
      {"inner columns form their own blocks", 4, 4, "a\tb\tc\naa\tbbbbbb\nx\ty\tz\n",
       "a     b    c\naa    bbbbbb\nx     y    z\n"},
      {"a trailing tab makes the last title a column", 4, 4, "H1\tH2\t\nv1\tvalue2\n",
       "H1    H2    \nv1    value2\n"},
      {"empty cells are padded to the block width", 4, 4, "\tx\n\ty\n", "    x\n    y\n"},
      {"minimum width wins over a narrow cell", 8, 1, "a\tb\nabcdefghij\tc\n\nx\ty\n",
       "a          b\nabcdefghij c\n\nx       y\n"},
      {"indented rows with padding eight", 8, 8, "  Key\tValue\n  -----\t-----\n  k\tv\n",
       "  Key          Value\n  -----        -----\n  k            v\n"},
      {"text after the last line feed has none", 4, 4, "a\tb\nccc\td", "a      b\nccc    d"},
      {"nothing written", 4, 4, "", ""},
      {"lines without tabs pass through", 4, 4, "\nTags:\n", "\nTags:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    TabWriter writer(out, c.minWidth, c.padding);
    writer.Write(c.input);
    ASSERT_TRUE(writer.Flush().has_value());
    EXPECT_EQ(out.str(), c.want);
  }
}

// A line, or even a cell, may arrive in several writes: the pieces meet in the buffer before
// anything is split.
TEST(TabWriterTest, CollectsWritesUntilFlushAndStartsAfresh) {
  std::ostringstream out;
  TabWriter writer(out, 4, 4);
  writer.Write("a\t");
  writer.Write("b\nccc");
  writer.Write("\td\n");
  // Nothing can be written before Flush, since a later line may still widen a column, as "ccc"
  // does here.
  EXPECT_EQ(out.str(), "");
  ASSERT_TRUE(writer.Flush().has_value());
  EXPECT_EQ(out.str(), "a      b\nccc    d\n");

  // Text written after a flush is aligned on its own.
  writer.Write("x\ty\n");
  ASSERT_TRUE(writer.Flush().has_value());
  // The new "x" is padded to 1 + 4 = 5, not to the 7 of the first table, because each Flush builds
  // a new layout.
  EXPECT_EQ(out.str(), "a      b\nccc    d\nx    y\n");
}

// A stream buffer that accepts nothing, like a closed pipe.
class RefusingBuffer : public std::streambuf {
 protected:
  // Both routes refuse, single characters here and runs of text in xsputn, so the stream fails
  // whichever one it takes.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(TabWriterTest, ReportsWriteFailure) {
  RefusingBuffer buffer;
  std::ostream out(&buffer);
  TabWriter writer(out, 4, 4);
  writer.Write("a\tb\n");
  // The few bytes written stay far below the chunk limit, so the failure comes from the write in
  // Close, not from Commit.
  const Status status = writer.Flush();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(), "failed to write output");
}

}  // namespace
}  // namespace kelp::util::fomatter
