/*
 * Runs CommandWordsFirst and ShownOption against the real kelpctl command tree, so the expected
 * results depend on the commands and options that tree registers. The fixture builds a new tree
 * for each test and finds a command in it by its path of names. Both tests are tables: a row holds
 * the input and the exact result. The first table compares the whole OrderedLine, the second the
 * text a message may quote, with S3CRET standing in for a value that must not come through.
 */
#include "pkg/cmd/argument_order.hpp"

#include "pkg/cmd/cmd.hpp"
#include "pkg/cmd/help_formatter.hpp"
#include "pkg/genericclioptions/config_flags.hpp"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

namespace kelp::cmd {
namespace {

using Words = std::vector<std::string>;

// The real command tree, with streams that nothing here writes to.
class CommandTreeTest : public ::testing::Test {
 protected:
  CommandTreeTest()
      : m_command(NewKelpCtlCommand(genericclioptions::NewConfigFlags(true),
                                    genericclioptions::IOStreams{&m_in, &m_out, &m_err})) {}

  CLI::App& Root() { return m_command->App(); }

  // The command that `path` names below the root ("cluster setup").
  const CLI::App& Command(const std::string& path) {
    // An empty path leaves the loop unentered and gives the root; "cluster setup" takes two steps
    // down. CLI11 throws for a name it does not know, so a misspelt path ends the test instead of
    // giving a null command.
    const CLI::App* command = &Root();
    std::istringstream words(path);
    for (std::string word; words >> word;) command = command->get_subcommand(word);
    return *command;
  }

 private:
  std::istringstream m_in;
  std::ostringstream m_out;
  std::ostringstream m_err;
  // Must stay below the streams: the constructor hands their addresses to the command, and members
  // are built in the order declared and destroyed in reverse, so the streams outlive it.
  std::unique_ptr<KelpctlCommand> m_command;
};

using CommandWordsFirstTest = CommandTreeTest;

// What counts as a command word depends on whether the option before it takes a value. In `-o wide
// --dry list`, -o uses up "wide" and --dry takes nothing, so "list" is still the command and moves
// to the front. In `-1 list` the unknown option uses up "list", no command is named, and the
// result stays at the root.
TEST_F(CommandWordsFirstTest, RewritesTheLineForTheParser) {
  const struct {
    const char* name;
    Words args;
    Words want;
    std::string command;  // path of the command the words name
    // Rows that leave this out expect no malformed option at all, since an empty BadOption stands
    // for none.
    std::string badOption = "";
    // nullopt and "" are different results: the row with an empty word after kelpctl expects "", a
    // word that names no command, while nullopt means there was no such word.
    std::optional<std::string> unknownCommand = std::nullopt;
  } cases[] = {
      {"nothing", {}, {}, "kelpctl"},
      {"options after the command stay", {"list", "-o", "wide"}, {"list", "-o", "wide"}, "kelpctl list"},
      {"options move behind the command words", {"-o", "wide", "--dry", "list"}, {"list", "-o", "wide", "--dry"},
       "kelpctl list"},
      {"a global option reaches a command's own option of the same name",
       {"--kubeconfig", "K", "cluster", "validate"}, {"cluster", "validate", "--kubeconfig", "K"},
       "kelpctl cluster validate"},
      {"arguments go last", {"delete", "x", "-f", "--dry"}, {"delete", "-f", "--dry", "x"}, "kelpctl delete"},
      {"a word naming a command after an argument is an argument",
       {"describe", "x", "list"}, {"describe", "x", "list"}, "kelpctl describe"},
      {"after -- every word is an argument, the -- before them",
       {"delete", "x", "--", "--dry", "-f"}, {"delete", "--", "x", "--dry", "-f"}, "kelpctl delete"},
      {"-- before any command word", {"--", "list"}, {"--", "list"}, "kelpctl"},
      {"an empty value after the sign is split off", {"list", "--region-id="}, {"list", "--region-id", ""},
       "kelpctl list"},
      {"a long option with its value after the sign stays one word", {"list", "--region-id=cn"},
       {"list", "--region-id=cn"}, "kelpctl list"},
      {"a short option with a sign is split", {"describe", "x", "-o=wide"}, {"describe", "-o", "wide", "x"},
       "kelpctl describe"},
      {"a short flag with a sign gets its long name", {"delete", "x", "-f=false"},
       {"delete", "--force=false", "x"}, "kelpctl delete"},
      {"a value missing at the end stays missing", {"config", "set-context", "a", "--context"},
       {"config", "set-context", "a", "--context"}, "kelpctl config"},
      {"a bundle of short flags takes no value", {"delete", "-fx", "id"}, {"delete", "-fx", "id"},
       "kelpctl delete"},
      {"an unknown option takes the next word", {"-1", "list"}, {"-1", "list"}, "kelpctl",
       "unknown shorthand flag: '1' in -1"},
      {"the help flag set to false is dropped", {"--help=false", "version"}, {"version"}, "kelpctl version"},
      {"the help flag set to true asks for help", {"-h=1", "version"}, {"version", "--help"},
       "kelpctl version"},
      {"a help flag value that is no truth value", {"version", "--help=maybe"}, {"version"}, "kelpctl version",
       "Could not convert: --help = maybe"},
      {"the help command keeps its words as typed", {"help", "list", "-o", "wide", "--", "x"},
       {"help", "list", "-o", "wide", "x"}, "kelpctl help"},
      {"what was wrong before the help command is kept", {"--dry=0x1", "help", "list"},
       {"--dry=0x1", "help", "list"}, "kelpctl help", "Could not convert: --dry = 0x1"},
      {"a flag value with an integer in front", {"delete", "x", "--dry=0x1"}, {"delete", "--dry=0x1", "x"},
       "kelpctl delete", "Could not convert: --dry = 0x1"},
      // An unknown option ending the line stays last, as one missing its value.
      {"a third dash", {"delete", "x", "-f", "---dry"}, {"delete", "-f", "x", "---dry"}, "kelpctl delete",
       "bad flag syntax: ---dry"},
      {"a sign without a name", {"list", "--=x"}, {"list", "--=x"}, "kelpctl list", "bad flag syntax: --=x"},
      {"a name the parser cannot read", {"list", "--!x=1"}, {"list", "--!x=1"}, "kelpctl list",
       "unknown flag: --!x"},
      {"the first of several bad options", {"list", "-!", "---x"}, {"list", "-!", "---x"}, "kelpctl list",
       "unknown shorthand flag: '!' in -!"},
      {"a secret glued to a malformed option is not quoted", {"list", "---access-key-secretS3CRET"},
       {"list", "---access-key-secretS3CRET"}, "kelpctl list", "bad flag syntax: ---access-key-secret"},
      {"a word after kelpctl that names no command", {"get", "-o", "wide"}, {"-o", "wide", "get"}, "kelpctl", "",
       "get"},
      {"an empty word after kelpctl", {""}, {""}, "kelpctl", "", ""},
      {"a word after a grouping command is left to the parser", {"cluster", "clen"}, {"cluster", "clen"},
       "kelpctl cluster"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OrderedLine line = CommandWordsFirst(Root(), c.args);
    EXPECT_EQ(line.Words, c.want);
    // Stops before the next line dereferences the pointer. An ASSERT returns from the whole test,
    // so the rows after a failing one are not run.
    ASSERT_NE(line.Command, nullptr);
    EXPECT_EQ(CommandPath(*line.Command), c.command);
    EXPECT_EQ(line.BadOption, c.badOption);
    EXPECT_EQ(line.UnknownCommand, c.unknownCommand);
  }
}

using ShownOptionTest = CommandTreeTest;

// Two cuts work together here. "--access-key-secrte=S3CRET" matches no option name and is cut at
// its sign; "--access-key-secretS3=CRET" starts with a known name and is cut there, because
// cutting at the sign would still show "S3". "--access-key" is shorter than the name and stays
// whole.
TEST_F(ShownOptionTest, QuotesTheWordWithoutAValueGluedToIt) {
  const struct {
    const char* name;
    // Path of the command the word was typed for. The "version" row expects --output to be
    // recognised although the option belongs to another command.
    std::string command;
    std::string word;
    std::string want;
  } cases[] = {
      {"unknown word", "list", "--bogus", "--bogus"},
      {"up to the sign", "list", "--access-key-secrte=S3CRET", "--access-key-secrte"},
      {"a sign without a name", "list", "--=x", "--=x"},
      {"a value glued to a global option", "list", "--access-key-secretS3CRET", "--access-key-secret"},
      {"glued, then a sign", "list", "--access-key-secretS3=CRET", "--access-key-secret"},
      {"one dash", "list", "-access-key-secretS3CRET", "-access-key-secret"},
      {"three dashes", "list", "---access-key-secretS3CRET", "---access-key-secret"},
      {"a command's own option", "cluster setup", "--kubeconfigK", "--kubeconfig"},
      {"an option of another command", "version", "--outputwide", "--output"},
      {"a secret option of another command", "list", "--bootstrap-token-secretS3CRET", "--bootstrap-token-secret"},
      {"a flag takes no value", "list", "--dryrun", "--dryrun"},
      {"the beginning of a name", "list", "--access-key", "--access-key"},
      {"a name exactly", "list", "--access-key-secret", "--access-key-secret"},
      {"dashes only", "list", "---", "---"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShownOption(Command(c.command), c.word), c.want);
  }
}

}  // namespace
}  // namespace kelp::cmd
