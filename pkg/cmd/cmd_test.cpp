#include "pkg/cmd/cmd.hpp"

#include <gtest/gtest.h>

#include "pkg/cmd/testing/run_command.hpp"

namespace kelp::cmd {
namespace {

using testing::RunCommand;

TEST(VersionCmdTest, PrintsThreeLabelledLinesAndATabLine) {
  const auto result = RunCommand({"version"});
  ASSERT_EQ(result.Code, 0);
  EXPECT_EQ(result.Err, "");
  // Layout: labels padded so values start in column 18, then a line holding
  // only a tab.
  const std::string& out = result.Out;
  ASSERT_EQ(out.rfind("Version:         0.0.5-beta\nComomit:         ", 0), 0u) << out;
  const auto commitStart = out.find("Comomit:         ") + 17;
  const auto commitEnd = out.find('\n', commitStart);
  const std::string commit = out.substr(commitStart, commitEnd - commitStart);
  EXPECT_EQ(commit.size(), 40u);
  EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos);
  const auto dateStart = out.find("BuildTime:       ", commitEnd);
  ASSERT_NE(dateStart, std::string::npos);
  const std::string rest = out.substr(dateStart + 17);
  ASSERT_EQ(rest.size(), 20u + 3u) << rest;  // YYYY-MM-DDThh:mm:ssZ, "\n\t\n"
  EXPECT_EQ(rest.substr(20), "\n\t\n");
  EXPECT_EQ(rest[10], 'T');
  EXPECT_EQ(rest[19], 'Z');
}

}  // namespace
}  // namespace kelp::cmd
