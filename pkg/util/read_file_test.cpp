#include "pkg/util/read_file.hpp"

#include "base/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kelp::util {
namespace {

namespace fs = std::filesystem;

class ReadWholeFileTest : public kelp::testing::TempDirTest {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    const fs::path path = m_dir / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
};

TEST_F(ReadWholeFileTest, ReturnsEveryByte) {
  // Longer than the read buffer, with a NUL and bytes above 0x7F, so a lost
  // or repeated block or a text-mode conversion would show.
  std::string large;
  for (int i = 0; i < 200000; ++i) large.push_back(static_cast<char>(i * 7 % 256));
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"small", "apiVersion: v1\n"},
      {"larger than one read", large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = ReadWholeFile(Write(c.name, c.content));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.content);
  }
}

TEST_F(ReadWholeFileTest, NamesTheFailedStepAndThePath) {
  const std::string missing = (m_dir / "missing").string();
  const auto notThere = ReadWholeFile(missing);
  ASSERT_FALSE(notThere);
  EXPECT_EQ(notThere.error().Message(), "open " + missing + ": no such file or directory");

  // A directory opens but cannot be read.
  const auto directory = ReadWholeFile(m_dir.string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().Message(), "read " + m_dir.string() + ": is a directory");
}

TEST_F(ReadWholeFileTest, StopsAtTheSizeLimit) {
  // A device without end (/dev/zero given as a file) must fail, not eat
  // all memory; a file of exactly the limit still reads.
  const std::string exact = Write("exact", std::string(100000, 'x'));
  const auto fits = ReadWholeFile(exact, 100000);
  ASSERT_TRUE(fits) << fits.error().Message();
  EXPECT_EQ(fits->size(), 100000u);
  for (const std::string& path : {Write("over", std::string(100001, 'x')), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    const auto over = ReadWholeFile(path, 100000);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().Message(), "read " + path + ": file too large");
  }
}

}  // namespace
}  // namespace kelp::util
