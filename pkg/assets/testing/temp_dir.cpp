/*
 * Creates and removes a directory per test and offers two helpers that look at files.
 */
#include "pkg/assets/testing/temp_dir.hpp"

#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>

namespace kelp::assets::testing {

void TempDirTest::SetUp() {
  // mkdtemp overwrites the X characters in place, so this must be a writable array.
  char pattern[] = "/tmp/kelp-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  m_dir = pattern;
}

void TempDirTest::TearDown() {
  // m_dir is still empty if mkdtemp failed.
  if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

unsigned Mode(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace kelp::assets::testing
