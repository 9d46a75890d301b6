#include "pkg/cmd/config/config.hpp"

#include "base/testing/temp_dir.hpp"
#include "pkg/cmd/testing/run_command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace kelp::cmd::config {
namespace {

namespace fs = std::filesystem;
using kelp::testing::ReadFile;
using testing::RunCommand;

// Clearing the directory before each test matters because the path under TestHome is the same for
// them all; a file left by one test would change the next.
class ConfigCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(Dir());
    fs::create_directories(Dir());
  }
  static fs::path Dir() { return testing::TestHome() / ".kelp"; }
  static fs::path File() { return Dir() / "config"; }
  // Binary mode keeps the bytes exact for later comparison. The temporary stream closes at the end
  // of the statement, so the text is on disk before a command reads it.
  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
};

// Holds things that do not survive parsing and encoding, a comment and an unknown key, besides a
// context with a secret and one without. The current context is "a", so switching to "x" is a
// visible change.
constexpr const char* kFile = R"(# my contexts
kind: kelp
contexts:
- name: a
  region-id: r1
  access-key-id: id-a
  access-key-secret: very-secret-a
  unknown-key: dropped
  taints:
  - key: k
    value: v
    effect: NoSchedule
  tags:
  - key: team
    value: blue
- name: x
  region-id: rx
current-context: a
)";

TEST_F(ConfigCmdTest, DefaultPrintsTheStarterConfiguration) {
  fs::remove_all(Dir());  // needs no configuration file
  const auto result = RunCommand({"config", "default"});
  ASSERT_EQ(result.Code, 0) << result.Err;
  // Values with " #" must be quoted, since YAML would otherwise read the rest as a comment. The
  // last empty line comes from the newline Run adds after the encoded text.
  EXPECT_EQ(result.Out,
            "kind: kelp\n"
            "contexts:\n"
            "    - name: 'default #必填'\n"
            "      kelp-name: 'default-kelp-name #选填，不建议填，自动生成保证唯一性'\n"
            "      region-id: 'default-zz-lakeside #必填'\n"
            "      network-type: 'default-network-type #选填'\n"
            "      access-key-id: 'default-ak-id #必填'\n"
            "      access-key-secret: 'default-ak-secret #必填'\n"
            "      vswitch-id: 'default-vsw #必填，可填多个'\n"
            "      security-group-id: 'default-sg #必填'\n"
            "      resource-group-id: 'default-rg #选填'\n"
            "      kubeconfig: 'default-kube-path #必填，kelp 接入集群所需的 kubeconfig 文件路径，完成集群配置后生成，一般为这个路径\n"
            "        ~/.kelp/kubeconfig'\n"
            "      taints:\n"
            "        - key: 'default-taint-key #(选填)'\n"
            "          value: defualt-taint-value\n"
            "          effect: NoSchedule\n"
            "      tags:\n"
            "        - key: 'default-tag-key #(选填)'\n"
            "          value: default-tag-value\n"
            "current-context: default\n"
            "\n");
}

TEST_F(ConfigCmdTest, PrintsParsedFileWithTheSecretMasked) {
  Write(File(), kFile);
  const auto result = RunCommand({"config"});
  ASSERT_EQ(result.Code, 0) << result.Err;
  // The mask is quoted because a plain YAML value can't start with "*". Context x has no secret
  // and so gets no such line, and the indent is two here against four in a written file.
  EXPECT_EQ(result.Out,
            "kind: kelp\n"
            "contexts:\n"
            "  - name: a\n"
            "    region-id: r1\n"
            "    access-key-id: id-a\n"
            "    access-key-secret: '********'\n"
            "    taints:\n"
            "      - key: k\n"
            "        value: v\n"
            "        effect: NoSchedule\n"
            "    tags:\n"
            "      - key: team\n"
            "        value: blue\n"
            "  - name: x\n"
            "    region-id: rx\n"
            "current-context: a\n");
  // Holds whatever the layout: the secret must not turn up anywhere in the output.
  EXPECT_EQ(result.Out.find("very-secret-a"), std::string::npos);
  // Printing must leave the file alone, including the comment and the unknown key that the output
  // lacks.
  EXPECT_EQ(ReadFile(File()), kFile);
}

TEST_F(ConfigCmdTest, SetContextRewritesOnlyTheCurrentContext) {
  Write(File(), kFile);
  ::chmod(File().c_str(), 0640);
  // --kelpconfig chooses nothing here: the default file is switched.
  const fs::path other = Dir() / "other";
  Write(other, "contexts:\n- name: z\n");
  // What a set-context killed while writing left behind.
  Write(Dir() / "config.tmp-k1LLed", "access-key-secret: very-secret-a\n");
  const auto result = RunCommand({"config", "set-context", "x", "--kelpconfig", other.string()});
  ASSERT_EQ(result.Code, 0) << result.Err;
  EXPECT_EQ(result.Out, "");
  EXPECT_EQ(ReadFile(File()),
            "kind: kelp\n"
            "contexts:\n"
            "    - name: a\n"
            "      region-id: r1\n"
            "      access-key-id: id-a\n"
            "      access-key-secret: very-secret-a\n"
            "      taints:\n"
            "        - key: k\n"
            "          value: v\n"
            "          effect: NoSchedule\n"
            "      tags:\n"
            "        - key: team\n"
            "          value: blue\n"
            "    - name: x\n"
            "      region-id: rx\n"
            "current-context: x\n");
  EXPECT_EQ(ReadFile(other), "contexts:\n- name: z\n");
  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  // The file holds the access key secret: group and others lose their bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the owner's bits are kept, group and other bits dropped";
  EXPECT_FALSE(fs::exists(Dir() / "config.lock")) << "the lock file goes with the lock";
  EXPECT_FALSE(fs::exists(Dir() / "config.tmp-k1LLed")) << "the copy a killed write left goes";
}

// A file of a few lines whose contexts are `count` aliases of one.
std::string AliasedContexts(int count) {
  std::string text = "c: &c {name: a}\ncontexts: [*c";
  for (int i = 1; i < count; ++i) text += ", *c";
  return text + "]\n";
}

TEST_F(ConfigCmdTest, RejectsWhatItCannotDo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string fileText;  // empty: no file
    std::string wantErrPrefix;
  };
  const Case cases[] = {
      {"unknown form", {"config", "context"}, kFile, "not support args\n"},
      {"two words not set-context", {"config", "a", "b"}, kFile, "not support args\n"},
      {"too many words", {"config", "set-context", "a", "b"}, kFile, "not support args\n"},
      {"unknown context", {"config", "set-context", "nope"}, kFile, "not found context nope\n"},
      {"words after -- are arguments",
       {"config", "set-context", "--", "-y"},
       kFile,
       "not found context -y\n"},
      {"command names after -- are arguments",
       {"config", "set-context", "--", "version"},
       kFile,
       "not found context version\n"},
      {"missing file", {"config"}, "", "open "},
      {"malformed file", {"config", "set-context", "a"}, "contexts: [\n", "yaml: "},
      {"list where text belongs", {"config"}, "current-context: [a]\n", "yaml: "},
      {"aliases beyond the bounds", {"config", "set-context", "a"}, AliasedContexts(20000), "yaml: "},
      {"unterminated quote", {"config", "set-context", "a"},
       "contexts:\n- name: a\n  access-key-secret: \"s\n- name: b\n", "yaml: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(File());
    if (!c.fileText.empty()) Write(File(), c.fileText);
    const auto result = RunCommand(c.args);
    EXPECT_EQ(result.Code, 255);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err.rfind(c.wantErrPrefix, 0), 0u) << result.Err;
    if (!c.fileText.empty()) {
      EXPECT_EQ(ReadFile(File()), c.fileText) << "the file is left as it was";
    }
  }
}

TEST_F(ConfigCmdTest, SetContextCreatesNothingWhenTheDirectoryIsMissing) {
  fs::remove_all(Dir());
  const auto result = RunCommand({"config", "set-context", "a"});
  EXPECT_EQ(result.Code, 255);
  // Neither the lock file nor the new configuration may bring the missing directory into being.
  EXPECT_FALSE(fs::exists(Dir()));
}

TEST_F(ConfigCmdTest, DirectoryWhereTheFileShouldBe) {
  // Puts a directory at the configuration file's own path, so the path exists but can't be read as
  // a file.
  fs::create_directories(File());
  const auto result = RunCommand({"config"});
  EXPECT_EQ(result.Code, 255);
  // Searches inside the message, because the text before the reason is not part of what is tested.
  EXPECT_NE(result.Err.find("is a directory"), std::string::npos) << result.Err;
}

}  // namespace
}  // namespace kelp::cmd::config
