#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kelp::assets::testing {

// Gives each test a fresh directory under /tmp in m_dir and removes it with
// everything in it afterwards. A fixture that overrides SetUp calls this
// one first, through ASSERT_NO_FATAL_FAILURE.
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

}  // namespace kelp::assets::testing
