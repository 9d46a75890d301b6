/*
 * Checks the path from a built-in file to a file on disk: NewAsset names a source in kTree,
 * Execute renders it with optional data, and Sink writes the result with the requested
 * permissions. Tests of the write step build a MemoryAsset directly from a stream and a declared
 * length, so they need no template. Several tests compare the directory listing or the old content
 * afterwards, to show that a failed or repeated write left nothing extra behind.
 */
#include "pkg/assets/asset.hpp"

#include "base/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <unistd.h>

namespace kelp::assets {
namespace {

namespace fs = std::filesystem;

// The entries have fixed roles: plain.yaml holds braces that must survive, broken.tmpl fails on
// its second line, and sub/inner.yaml makes a subdirectory. Tests refer to plain.yaml as
// kFiles[0], so it must stay first, and a new entry under deploy changes the listing that
// FileTreeTest expects.
const EmbeddedFile kFiles[] = {
    {"deploy/plain.yaml", "kind: Plain\nvalue: {{ .notATemplate }}\n"},
    {"deploy/kubeconfig.tmpl", "server: {{ .apiserver }}\ntoken: {{ .tokenSecret }}\n"},
    {"deploy/broken.tmpl", "line one\n{{ .x | nope }}\n"},
    {"deploy/sub/inner.yaml", "x: 1\n"},
};
const FileTree kTree(kFiles, std::size(kFiles));

using kelp::testing::Mode;
using kelp::testing::ReadFile;

class AssetTest : public kelp::testing::TempDirTest {
 protected:
  // Only the temporary directory's own entries, to spot leftovers.
  std::vector<std::string> Entries(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(AssetTest, TemplateOrPlainByName) {
  const auto plain = NewAsset(kTree, "deploy/plain.yaml", m_dir.string(), "plain.yaml", "0640");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->IsTemplate());
  // The target name kubeconfig has no .tmpl ending, so a true IsTemplate here shows that the
  // source name decides.
  const auto tmpl = NewAsset(kTree, "deploy/kubeconfig.tmpl", m_dir.string(), "kubeconfig", "0600");
  ASSERT_TRUE(tmpl);
  EXPECT_TRUE(tmpl->IsTemplate());
  EXPECT_EQ(tmpl->TargetPath(), (m_dir / "kubeconfig").string());
}

TEST_F(AssetTest, PlainAssetIgnoresDataAndKeepsTheBytes) {
  const auto asset = NewAsset(kTree, "deploy/plain.yaml", m_dir.string(), "plain.yaml", "0640");
  ASSERT_TRUE(asset);
  // The data has a value for the very key named in the file, so rendering it by mistake would put
  // x in place of the braces and fail the byte comparison.
  const auto rendered = asset->Execute(TextMap{{"notATemplate", "x"}});
  ASSERT_TRUE(rendered);
  ASSERT_TRUE(rendered->Sink());
  EXPECT_EQ(ReadFile(m_dir / "plain.yaml"), kFiles[0].Data);
  EXPECT_EQ(rendered->Length, kFiles[0].Data.size());
}

// Creation succeeds for a plain source that does not exist, and the error comes from Execute. A
// missing template behaves differently: the next test expects NewAsset itself to fail.
TEST_F(AssetTest, MissingPlainSourceFailsOnlyOnExecute) {
  const auto asset = NewAsset(kTree, "deploy/missing.yaml", m_dir.string(), "missing.yaml", "0640");
  ASSERT_TRUE(asset);
  const auto rendered = asset->Execute();
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().Message(), "open deploy/missing.yaml: file does not exist");
}

TEST_F(AssetTest, BadTemplatesFailOnCreation) {
  const auto broken = NewAsset(kTree, "deploy/broken.tmpl", m_dir.string(), "x", "0640");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), "template: deploy/broken.tmpl:2: function \"nope\" not defined");
  const auto missing = NewAsset(kTree, "deploy/missing.tmpl", m_dir.string(), "x", "0640");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open deploy/missing.tmpl: file does not exist");
}

// EXPECT_EXIT runs the call in a child process, so the test run goes on after it exits. The
// expected text is a regular expression searched for in the child's stderr, so its dots match
// other characters too.
TEST(MustAssetDeathTest, BrokenBuiltInAssetEndsTheProgram) {
  EXPECT_EXIT(
      MustAsset(kTree, "deploy/broken.tmpl", "/tmp", "x", "0640"), ::testing::ExitedWithCode(255),
      "new asset failed deploy/broken.tmpl: template: deploy/broken.tmpl:2: function \"nope\" not defined");
}

TEST_F(AssetTest, SinkReplacesTheEarlierFile) {
  const auto asset = NewAsset(kTree, "deploy/kubeconfig.tmpl", m_dir.string(), "kubeconfig", "0600");
  ASSERT_TRUE(asset);
  // The same asset is rendered twice, so the second round meets the file of the first and must
  // replace it whole; the single directory entry checked below shows that no working file stays
  // behind.
  for (const char* server : {"https://first:6443", "https://second:6443"}) {
    const auto rendered = asset->Execute(TextMap{{"apiserver", server}, {"tokenSecret", "t"}});
    ASSERT_TRUE(rendered);
    ASSERT_TRUE(rendered->Sink());
  }
  EXPECT_EQ(ReadFile(m_dir / "kubeconfig"), "server: https://second:6443\ntoken: t\n");
  EXPECT_EQ(Entries(m_dir), std::vector<std::string>{"kubeconfig"});
}

TEST_F(AssetTest, SinkCreatesMissingDirectories) {
  const fs::path target = m_dir / "home" / ".kelp" / "deploy";
  const auto asset = NewAsset(kTree, "deploy/plain.yaml", target.string(), "plain.yaml", "0640");
  ASSERT_TRUE(asset);
  ASSERT_TRUE(asset->Execute()->Sink());
  EXPECT_TRUE(fs::is_regular_file(target / "plain.yaml"));
}

TEST_F(AssetTest, SinkSetsThePermissionsLessTheUmask) {
  struct Case {
    const char* permissions;
    mode_t umask;
    // The expected mode is the octal text with the umask bits cleared: 0640 under 022 stays 0640,
    // as neither group nor others had write, while 0640 under 077 becomes 0600.
    unsigned want;
    unsigned before;  // mode of an existing file, 0 when none
  };
  const Case cases[] = {
      {"0640", 0, 0640, 0},
      {"640", 0, 0640, 0},
      {"0640", 022, 0640, 0},
      {"0640", 077, 0600, 0},
      {"0600", 0, 0600, 0644},  // a credential file that was group-readable is narrowed
      {"0640", 0, 0640, 0666},  // an existing file's wider bits are not kept
  };
  const mode_t oldMask = ::umask(0);
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.permissions) + " umask " + std::to_string(c.umask) + " over " +
                 std::to_string(c.before));
    const std::string name = "f" + std::to_string(i++);
    if (c.before != 0) {
      std::ofstream(m_dir / name) << "old";
      // Setting the mode explicitly is not subject to the umask, so the old file has exactly
      // c.before, whatever mask the previous case left active.
      fs::permissions(m_dir / name, static_cast<fs::perms>(c.before));
    }
    ::umask(c.umask);
    MemoryAsset asset{m_dir.string(), name, c.permissions, std::make_shared<std::istringstream>("new"), 3};
    ASSERT_TRUE(asset.Sink());
    EXPECT_EQ(Mode(m_dir / name), c.want);
    EXPECT_EQ(ReadFile(m_dir / name), "new");
  }
  ::umask(oldMask);
}

// A link at the target is replaced by the new file: writing through it
// would change whatever file the link names.
TEST_F(AssetTest, SinkReplacesALinkInsteadOfWritingThroughIt) {
  std::ofstream(m_dir / "elsewhere") << "keep";
  fs::create_symlink(m_dir / "elsewhere", m_dir / "kubeconfig");
  MemoryAsset asset{m_dir.string(), "kubeconfig", "0600", std::make_shared<std::istringstream>("new"), 3};
  ASSERT_TRUE(asset.Sink());
  EXPECT_FALSE(fs::is_symlink(m_dir / "kubeconfig"));
  EXPECT_EQ(ReadFile(m_dir / "kubeconfig"), "new");
  EXPECT_EQ(ReadFile(m_dir / "elsewhere"), "keep");
}

TEST_F(AssetTest, SinkDoesNotWriteThroughADirectoryLinkOfAnotherUser) {
  // root rendering into another user's home (sudo keeping HOME): a linked
  // deploy directory there must not send the manifests elsewhere, also when
  // it is missing and would be made through the link.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make links of another user";
  // In the first round the target directory is the link itself; in the second it is a missing
  // directory below the link. Both must be refused with a message that names the link,
  // home/deploy.
  for (const std::string dir : {"deploy", "deploy/nested"}) {
    SCOPED_TRACE(dir);
    // remove_all deletes a link without touching what it points to, so elsewhere is removed
    // separately and both rounds start from the same state.
    fs::remove_all(m_dir / "home");
    fs::remove_all(m_dir / "elsewhere");
    fs::create_directories(m_dir / "home");
    fs::create_directories(m_dir / "elsewhere");
    fs::create_symlink(m_dir / "elsewhere", m_dir / "home" / "deploy");
    // lchown changes the owner of the link; chown would follow it and change elsewhere instead,
    // leaving the link owned by root.
    ASSERT_EQ(::lchown((m_dir / "home" / "deploy").c_str(), 65534, 65534), 0);
    MemoryAsset asset{(m_dir / "home" / dir).string(), "kubeconfig", "0600",
                      std::make_shared<std::istringstream>("new"), 3};
    const Status sunk = asset.Sink();
    ASSERT_FALSE(sunk);
    EXPECT_EQ(sunk.error().Message(), (m_dir / "home" / "deploy").string() +
                                          " is a symbolic link of another user (uid 65534); kelpctl does not "
                                          "write through it");
    EXPECT_TRUE(fs::is_empty(m_dir / "elsewhere"));
  }
}

TEST_F(AssetTest, SinkRefusesBadPermissionTexts) {
  struct Case {
    std::string permissions;
    std::string cause;
  };
  // The digits 8 and 9 are not octal, and a sign or trailing space is not skipped. 10000 is octal
  // for 4096, one more than 07777, and the long run of sevens must be reported as out of range
  // instead of wrapping round to some small mode.
  const Case cases[] = {
      {"8", "parsing \"8\": invalid syntax"},
      {"10000", "parsing \"10000\": value out of range"},
      {"", "parsing \"\": invalid syntax"},
      {"0640 ", "parsing \"0640 \": invalid syntax"},
      {"-1", "parsing \"-1\": invalid syntax"},
      {"77777777777777777777777", "parsing \"77777777777777777777777\": value out of range"},
      {"0999", "parsing \"0999\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.permissions);
    MemoryAsset asset{m_dir.string(), "f", c.permissions, std::make_shared<std::istringstream>("x"), 1};
    const Status status = asset.Sink();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(),
              "error converting permissions " + c.permissions + " to integer: " + c.cause);
    EXPECT_FALSE(fs::exists(m_dir / "f"));
  }
}

// A source that fails after handing out part of its bytes.
class FailingBuf : public std::streambuf {
 protected:
  // Called when the stream has used up its buffer: the first call offers four bytes, the second
  // throws. By default the input functions of std::istream turn such an exception into the
  // stream's bad state, so a reader has to check for it.
  int_type underflow() override {
    if (m_sent) throw std::ios_base::failure("device gone");
    m_sent = true;
    setg(m_data, m_data, m_data + 4);
    return traits_type::to_int_type(m_data[0]);
  }

 private:
  char m_data[4] = {'n', 'e', 'w', '!'};
  bool m_sent = false;
};

TEST_F(AssetTest, FailedSinkLeavesTheOldFileAndNoLeftovers) {
  std::ofstream(m_dir / "kubeconfig") << "old content";
  fs::permissions(m_dir / "kubeconfig", static_cast<fs::perms>(0600));

  // A std::istream does not own its buffer, so buf is declared before the stream and the cases
  // that share it, and is destroyed after them.
  FailingBuf buf;
  auto failing = std::make_shared<std::istream>(&buf);
  struct Case {
    const char* name;
    MemoryAsset asset;
    std::string want;
  };
  const std::string path = (m_dir / "kubeconfig").string();
  // The first source declares 100 bytes but breaks after four; the second ends normally after two
  // of five, which only the comparison with the declared length can reveal.
  const Case cases[] = {
      {"source fails mid-way", MemoryAsset{m_dir.string(), "kubeconfig", "0600", failing, 100},
       "write file " + path + " failed: error reading the rendered content"},
      {"short source",
       MemoryAsset{m_dir.string(), "kubeconfig", "0600", std::make_shared<std::istringstream>("ab"), 5},
       path + ": expected to write 5 bytes, but wrote 2 instead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = c.asset.Sink();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), c.want);
    EXPECT_EQ(ReadFile(m_dir / "kubeconfig"), "old content");
    EXPECT_EQ(Entries(m_dir), std::vector<std::string>{"kubeconfig"});
  }
}

TEST_F(AssetTest, SinkReportsWhatIsInTheWay) {
  // The inner directory makes kubeconfig non-empty, so it cannot be removed like a file; the
  // directory named empty can.
  fs::create_directories(m_dir / "kubeconfig" / "inner");
  fs::create_directories(m_dir / "empty");
  std::ofstream(m_dir / "file") << "x";
  struct Case {
    const char* name;
    std::string dir;
    std::string target;
    std::string want;
  };
  const Case cases[] = {
      {"directory at the target", m_dir.string(), "kubeconfig",
       "error removing file " + (m_dir / "kubeconfig").string() + ": remove " +
           (m_dir / "kubeconfig").string() + ": directory not empty"},
      {"file as the target directory", (m_dir / "file").string(), "kubeconfig",
       "create file " + (m_dir / "file" / "kubeconfig").string() + " failed: "},
      {"file as a parent directory", (m_dir / "file" / "deploy").string(), "kubeconfig",
       "create file " + (m_dir / "file" / "deploy" / "kubeconfig").string() + " failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryAsset asset{c.dir, c.target, "0640", std::make_shared<std::istringstream>("x"), 1};
    const Status status = asset.Sink();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message().substr(0, c.want.size()), c.want);
  }
  EXPECT_TRUE(fs::is_directory(m_dir / "kubeconfig" / "inner"));

  // An empty directory in the way is removed like a file.
  MemoryAsset asset{m_dir.string(), "empty", "0640", std::make_shared<std::istringstream>("x"), 1};
  ASSERT_TRUE(asset.Sink());
  EXPECT_EQ(ReadFile(m_dir / "empty"), "x");
}

TEST(FileTreeTest, PassesThroughTheTree) {
  const auto names = kTree.ReadDir("deploy");
  ASSERT_TRUE(names);
  // The listing is sorted, although kFiles is not, and covers one level: sub appears as a name and
  // inner.yaml does not.
  EXPECT_EQ(*names, (std::vector<std::string>{"broken.tmpl", "kubeconfig.tmpl", "plain.yaml", "sub"}));
  EXPECT_EQ(kTree.ReadDir("nowhere").error().Message(), "open nowhere: file does not exist");
  EXPECT_EQ(*kTree.ReadFile("deploy/sub/inner.yaml"), "x: 1\n");
  EXPECT_FALSE(kTree.Open("deploy"));
}

}  // namespace
}  // namespace kelp::assets
