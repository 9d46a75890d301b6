#pragma once

#include "base/error.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kelp::testing {

// Makes a fresh directory named kelp-test-XXXXXX under the system's temporary
// directory: TMPDIR when set, else /tmp, as
// std::filesystem::temp_directory_path chooses.
Expected<std::filesystem::path> MakeTempDir();

// Removes a directory with everything in it; an empty path does nothing. A
// failure fails the current test, so no directory is left behind unnoticed.
void RemoveTempDir(const std::filesystem::path& dir);

// Gives each test a fresh directory from MakeTempDir in m_dir and removes it
// with everything in it afterwards. A fixture that overrides SetUp calls this
// one first, through ASSERT_NO_FATAL_FAILURE; one that overrides TearDown
// calls this one last.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path m_dir;
};

// The whole content of a file, byte for byte; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// A file's permission bits; a file that cannot be examined fails the test.
unsigned Mode(const std::filesystem::path& path);

}  // namespace kelp::testing
