/*
 * Gives tests a temporary directory of their own and helpers to look at the files in it. The
 * fixture creates the directory in SetUp and removes it in TearDown.
 */
#include "base/testing/temp_dir.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <system_error>

namespace kelp::testing {

Expected<std::filesystem::path> MakeTempDir() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return MakeError(fmt::format("no temporary directory: {}", ec.message()));
  // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
  // holds the final path.
  std::string pattern = (base / "kelp-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return MakeError(fmt::format("mkdtemp {}: {}", pattern, std::generic_category().message(errno)));
  }
  return std::filesystem::path(pattern);
}

void RemoveTempDir(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  EXPECT_FALSE(ec) << "remove " << dir << ": " << ec.message();
}

void TempDirTest::SetUp() {
  auto dir = MakeTempDir();
  ASSERT_TRUE(dir) << dir.error().Message();
  m_dir = *dir;
}

// When SetUp could not make a directory, m_dir is still empty and nothing is removed.
void TempDirTest::TearDown() { RemoveTempDir(m_dir); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

unsigned Mode(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits but keeps setuid, setgid and sticky beside the nine
  // permission bits.
  return st.st_mode & 07777;
}

}  // namespace kelp::testing
