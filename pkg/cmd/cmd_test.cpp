#include "pkg/cmd/cmd.hpp"

#include "pkg/cmd/delete/delete.hpp"
#include "pkg/cmd/testing/run_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kelp::cmd {
namespace {

using testing::RunCommand;

TEST(DeletePromptTest, FirstWordOfTheLineAnswers) {
  // Fills the limit exactly, so the y placed after it is not seen and "y\n" stays as the 2 unread
  // bytes.
  const std::string blanks(delete_::kMaxAnswerLine, ' ');
  const struct {
    const char* name;
    std::string input;
    bool confirmed;
    std::size_t left;  // bytes of the input not read
  } cases[] = {
      {"yes", "yes\nrest", true, 4},
      {"y without a line end", "y", true, 0},
      {"first word only", "  y no\r\n", true, 0},
      {"no", "n\n", false, 0},
      {"empty input", "", false, 0},
      {"capitals", "Y\n", false, 0},
      {"a long line answers with its first word", "yes " + std::string(100000, 'x') + "\n", true,
       100001 - (delete_::kMaxAnswerLine - 4)},
      // Input without line ends is read only as far as the limit.
      {"no line end", std::string(100000, 'y'), false, 100000 - delete_::kMaxAnswerLine},
      {"blanks past the limit", blanks + "y\n", false, 2},
  };
  // The long line has 4 + 100000 + 1 = 100005 bytes, and its expected rest equals 100005 less
  // kMaxAnswerLine: reading stops at the limit, not after the first word.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    EXPECT_EQ(delete_::Confirmed(in), c.confirmed);
    // Reading to the end leaves the eof state set, and tellg would then return -1: for "y" the
    // count would wrap to 2 instead of 0.
    in.clear();
    EXPECT_EQ(c.input.size() - static_cast<std::size_t>(in.tellg()), c.left);
  }
}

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
  // Fatal on a mismatch, because substr(20) and the indexes below need these 23 characters.
  ASSERT_EQ(rest.size(), 20u + 3u) << rest;  // YYYY-MM-DDThh:mm:ssZ, "\n\t\n"
  EXPECT_EQ(rest.substr(20), "\n\t\n");
  EXPECT_EQ(rest[10], 'T');
  EXPECT_EQ(rest[19], 'Z');
}

}  // namespace
}  // namespace kelp::cmd

namespace kelp::cmd {
namespace {

TEST(CompletionTest, CompletesCommandsFlagsAndKnownValues) {
  const std::string dir = (testing::TestHome() / ".kelp").string();
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/config") << "contexts:\n- name: prod\n  region-id: r-prod\n- name: dev\n  region-id: r-dev\n"
                                     "- name: \"\"\n- name: \"bad\\n-f\"\n- name: \"esc\\e[31m\"\n- name: \"rtl\\u202e\"\n"
                                     "current-context: dev\n";
  std::ofstream(dir + "/other") << "contexts:\n- name: other\n  region-id: r-other\n";
  std::filesystem::create_directories(dir + "/cache");
  std::ofstream(dir + "/cache/nodes-r-dev") << "vnd-dev1\tweb\nvnd-dev2\t\nvnd-\x1b[2J\tx\nvnd-dev3\tname\x07\n"
                                             "--kubeconfig=/tmp/evil\tx\n-f\n"
                                             "vnd-\u202e1\tx\nvnd-dev4\tname\u2028\nvnd-dev5\t\u200bweb\n";
  std::ofstream(dir + "/cache/nodes-r-prod") << "vnd-prod1\tdb\n";
  std::ofstream(dir + "/cache/nodes-r-other") << "vnd-other1\tq\n";

  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string want;
  };
  const Case cases[] = {
      // Commands and flags come with their short help after a tab.
      {"command prefix", {"li"}, "list\tlist kelp\n"},
      {"subcommands", {"cluster", ""},
       "clean\tclean cluster for kelp\nsetup\tsetup cluster for kelp\nvalidate\tvalidate cluster for kelp\n"},
      {"flag names", {"list", "--st"}, "--status\tlist kelp by status\n"},
      {"global flag names", {"--con"}, "--context\tkelp context name\n"},
      {"a closer flag shadows a global one", {"cluster", "setup", "--kubec"}, "--kubeconfig\tkubeconfig path\n"},
      {"output formats", {"list", "-o", ""}, "json\nraw\nwide\n"},
      {"describe formats", {"describe", "x", "--output", ""}, "raw\n"},
      // Names holding control or format characters are left out.
      {"context names", {"list", "--context", ""}, "dev\nprod\n"},
      {"network types", {"list", "--network-type", ""}, "public\nvpc\n"},
      {"network types after the sign", {"--network-type=v"}, "--network-type=vpc\n"},
      // Node ids of the region's cache, with their names; a name holding
      // a control or format character is left out, an id holding one drops
      // the node, and so does one that would be taken as an option.
      {"node ids of the current context's region", {"describe", ""},
       "vnd-dev1\tweb\nvnd-dev2\nvnd-dev3\nvnd-dev4\nvnd-dev5\n"},
      {"node ids by prefix", {"delete", "vnd-dev1"}, "vnd-dev1\tweb\n"},
      {"node ids of the context's region", {"--context", "prod", "update", ""}, "vnd-prod1\tdb\n"},
      {"node ids of the given region", {"delete", "--region-id=r-other", ""}, "vnd-other1\tq\n"},
      {"node ids of the file's context", {"--kelpconfig", dir + "/other", "--context", "other", "describe", ""},
       "vnd-other1\tq\n"},
      {"no node ids of a region without cache", {"describe", "--region-id", "r-none", ""}, ""},
      {"no node ids of a region that names no file", {"describe", "--region-id", "../r-dev", ""}, ""},
      {"only the first argument is an id", {"describe", "vnd-dev1", ""}, ""},
      {"config forms", {"config", "s"}, "set-context\n"},
      {"set-context names", {"config", "set-context", "p"}, "prod\n"},
      {"addon names", {"addon", "enable", ""}, "kelp-approver\ntarn-profile\n"},
      {"shells", {"completion", "z"}, "zsh\n"},
      {"nothing after a full command line", {"config", "default", ""}, ""},
      // An option that takes a value may stand before the command.
      {"command after an option of the command", {"-o", "wide", "l"}, "list\tlist kelp\n"},
      {"nothing for the value of an option unknown here", {"-o", ""}, ""},
      {"the end of the options takes no value", {"config", "--", "set-context", "p"}, "prod\n"},
      // "--flag=value" as one word (zsh, fish) and as bash splits it.
      {"value after the sign", {"list", "--output=w"}, "--output=wide\n"},
      {"value after the sign, split", {"list", "--output", "=", "w"}, "wide\n"},
      {"context names after the sign", {"--context="}, "--context=dev\n--context=prod\n"},
      // Where --kelpconfig points, however it is written.
      {"configuration after the sign",
       {"--kelpconfig=" + dir + "/other", "list", "--context", ""},
       "other\n"},
      {"configuration after the sign, split",
       {"--kelpconfig", "=", dir + "/other", "list", "--context", ""},
       "other\n"},
      {"configuration under ~", {"--kelpconfig", "~/.kelp/other", "list", "--context", ""}, "other\n"},
      // The help command's words are commands.
      {"help topics", {"help", "cl"}, "cluster\tcluster cmd\n"},
      {"help subtopics", {"help", "cluster", "s"}, "setup\tsetup cluster for kelp\n"},
      {"no help topics below an unknown one", {"help", "bogus", ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const auto result = testing::RunCommand(args);
    EXPECT_EQ(result.Code, 0);
    EXPECT_EQ(result.Out, c.want);
  }
  std::filesystem::remove_all(dir);
}

TEST(CompletionTest, PrintsScriptsForTheThreeShells) {
  for (const char* shell : {"bash", "zsh", "fish"}) {
    SCOPED_TRACE(shell);
    const auto result = testing::RunCommand({"completion", shell});
    EXPECT_EQ(result.Code, 0);
    EXPECT_NE(result.Out.find("kelpctl __complete"), std::string::npos) << result.Out;
  }
  // The whole error text is compared: it comes without the "Error: " prefix and the usage that
  // Execute adds to command-line errors.
  const auto unknown = testing::RunCommand({"completion", "tcsh"});
  EXPECT_EQ(unknown.Code, 255);
  EXPECT_EQ(unknown.Err, "not support shell tcsh, support bash, zsh, fish\n");
}

}  // namespace
}  // namespace kelp::cmd
