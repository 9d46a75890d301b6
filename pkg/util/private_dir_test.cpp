/*
 * Runs OpenPrivateDirectory and CheckPrivateFile on real directories, links and files below a
 * temporary directory, and compares the modes they leave and the exact messages they return. The
 * fixture pins the umask at 022, so that a tree starts with known modes before a test bends it.
 * The refusal tests are tables: a row puts one thing wrong, or something unusual but allowed, and
 * an empty expected message means the check must pass. Rows that need a file of another user run
 * only as the superuser.
 */
#include "pkg/util/private_dir.hpp"

#include "base/testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelp::util {
namespace {

namespace fs = std::filesystem;
using kelp::testing::Mode;

// Must differ from the effective user, which is 0 wherever Chown is used. The expected messages
// spell this number out, so the two change together.
constexpr uid_t kOtherUser = 65534;

// A home with ~/.kelp/deploy below it, as each case arranges it.
class PrivateDirTest : public kelp::testing::TempDirTest {
 protected:
  // With a looser umask such as 002, create_directories would make parents 0775, and cases meant
  // to pass would be refused for a group-writable directory.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempDirTest::SetUp());
    m_umask = ::umask(022);
  }
  void TearDown() override {
    ::umask(m_umask);
    // The umask belongs to the whole process, so it is put back even when a test returned early
    // from a failed ASSERT.
    TempDirTest::TearDown();
  }

  // Missing parents get the mode the umask leaves (0755 here); only `dir` itself gets `mode`. The
  // chmod is what makes 0777 or 01777 exact, and it also changes a directory that is already
  // there.
  static void MakeDir(const fs::path& dir, mode_t mode) {
    fs::create_directories(dir);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
  }
  // lchown changes a symbolic link itself and not its target, which the case with another user's
  // link depends on.
  static void Chown(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0); }

  // The umask found by SetUp; the initial value counts only if the base SetUp fails before it is
  // read.
  mode_t m_umask = 022;
};

TEST_F(PrivateDirTest, MakesTheChainPrivateWhateverTheUmask) {
  // The last two masks take bits from the owner: mkdir with 0700 under 0277 gives 0500, and under
  // 0777 gives 0000. Without the chmod after each mkdir the modes below would be wrong, and an
  // ordinary user could not make the next level.
  for (const mode_t mask : {0000, 0022, 0277, 0777}) {
    SCOPED_TRACE(mask);
    const fs::path home = m_dir / fmt::format("home{:o}", mask);
    MakeDir(home, 0755);
    const fs::path top = home / ".kelp";
    const fs::path dir = top / "addon" / "tarn-profile";
    ::umask(mask);
    const auto opened = OpenPrivateDirectory(top.string(), dir.string(), true, "open f");
    ::umask(022);
    ASSERT_TRUE(opened) << opened.error().Message();
    ASSERT_TRUE(opened->has_value());
    for (const fs::path& made : {top, top / "addon", dir}) {
      EXPECT_EQ(Mode(made), 0700u) << made;
    }
    EXPECT_EQ(Mode(home), 0755u) << "the home is left as it is";
    // What was opened is the directory itself.
    struct stat held {};
    struct stat named {};
    ASSERT_EQ(::fstat((*opened)->Fd(), &held), 0);
    ASSERT_EQ(::stat(dir.c_str(), &named), 0);
    // The same inode shows that the descriptor returned is the last directory of the chain, not
    // its top or a parent.
    EXPECT_EQ(held.st_ino, named.st_ino);
  }
  // Directories that are there keep their mode; 0755 is fine.
  const fs::path top = m_dir / "home0" / ".kelp";
  // Reuses the tree made under mask 0, whose name formats as "home0". Only the missing `deploy`
  // may get 0700; the existing top must stay 0755.
  ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
  ASSERT_TRUE(OpenPrivateDirectory(top.string(), (top / "deploy").string(), true, "open f"));
  EXPECT_EQ(Mode(top), 0755u);
  EXPECT_EQ(Mode(top / "deploy"), 0700u);
}

TEST_F(PrivateDirTest, RefusesChainsOthersCanChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give files to another user";
  struct Case {
    const char* name;
    // Arranges the home, ~/.kelp and ~/.kelp/deploy, all there at first
    // (home 0755, the others 0700).
    std::function<void(const fs::path& home, const fs::path& top, const fs::path& deploy)> arrange;
    std::string error;  // "" when the chain passes; <home>, <top>, <deploy> stand for the paths
  };
  // A case changes one thing in a tree that would pass, so the message can come from one check
  // only. The texts with "chown 0" hold because the test runs as the superuser.
  const Case cases[] = {
      {"private", [](auto&, auto&, auto&) {}, ""},
      {"0755 as mkdir -p makes it",
       [](auto&, auto& top, auto& deploy) {
         MakeDir(top, 0755);
         MakeDir(deploy, 0755);
       },
       ""},
      {"top writable by its group", [](auto&, auto& top, auto&) { MakeDir(top, 0775); },
       "<top> can be written by group or others (mode 0775); kelpctl keeps the manifests kubectl applies and "
       "deletes "
       "only in private directories: chmod 700 <top>"},
      {"deploy writable by all", [](auto&, auto&, auto& deploy) { MakeDir(deploy, 0777); },
       "<deploy> can be written by group or others (mode 0777); kelpctl keeps the manifests kubectl applies "
       "and "
       "deletes only in private directories: chmod 700 <deploy>"},
      {"top of another user", [](auto&, auto& top, auto&) { Chown(top); },
       "<top> belongs to another user (uid 65534); kelpctl keeps the manifests kubectl applies and deletes "
       "only in "
       "directories of its own: chown 0 <top>, or remove it"},
      {"deploy of another user", [](auto&, auto&, auto& deploy) { Chown(deploy); },
       "<deploy> belongs to another user (uid 65534); kelpctl keeps the manifests kubectl applies and "
       "deletes only "
       "in directories of its own: chown 0 <deploy>, or remove it"},
      {"home of another user", [](auto& home, auto&, auto&) { Chown(home); },
       "<home> belongs to another user (uid 65534), who could put a directory of their own in place of "
       "<top>: run "
       "kelpctl as that user, or with HOME set to a directory of your own"},
      {"home writable by its group", [](auto& home, auto&, auto&) { MakeDir(home, 0770); },
       "<home> can be written by group or others (mode 0770), who could put a directory of their own in "
       "place of "
       "<top>: chmod go-w <home>"},
      {"sticky home writable by all, as /tmp", [](auto& home, auto&, auto&) { MakeDir(home, 01777); }, ""},
      {"own link to a private directory",
       [](auto& home, auto& top, auto&) {
         // `deploy` moves along with its parent, and both keep 0700, so the directories reached
         // through the link pass.
         fs::rename(top, home / "elsewhere");
         fs::create_symlink(home / "elsewhere", top);
       },
       ""},
      {"own link to an open directory",
       [](auto& home, auto& top, auto&) {
         // The mode reported is that of the link's target, while the message names the path as the
         // caller gave it, <top>, and not "elsewhere".
         fs::rename(top, home / "elsewhere");
         MakeDir(home / "elsewhere", 0777);
         fs::create_symlink("elsewhere", top);
       },
       "<top> can be written by group or others (mode 0777); kelpctl keeps the manifests kubectl applies and "
       "deletes "
       "only in private directories: chmod 700 <top>"},
      {"link of another user",
       [](auto& home, auto&, auto& deploy) {
         // The target stays private and owned by the effective user; only the link changes hands.
         // The refusal therefore comes from OpenDirectory, before CheckChainDirectory sees the
         // directory.
         fs::rename(deploy, home / "elsewhere");
         fs::create_symlink(home / "elsewhere", deploy);
         Chown(deploy);
       },
       "<deploy> is a symbolic link of another user (uid 65534); kelpctl does not write through it"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A numbered home for each case keeps changed owners, modes and links from reaching the next
    // one.
    const fs::path home = m_dir / std::to_string(++n) / "home";
    const fs::path top = home / ".kelp";
    const fs::path deploy = top / "deploy";
    MakeDir(home, 0755);
    MakeDir(deploy, 0700);
    // create_directories made the top on the way to `deploy` with 0755, so it is narrowed here to
    // the 0700 the cases start from.
    ASSERT_EQ(::chmod(top.c_str(), 0700), 0);
    c.arrange(home, top, deploy);
    std::string want = c.error;
    for (const auto& [word, path] : {std::pair{"<deploy>", deploy}, {"<home>", home}, {"<top>", top}}) {
      // Searching again from the start ends because the paths put in do not contain the
      // placeholders. <top> occurs twice in some messages.
      for (auto at = want.find(word); at != std::string::npos; at = want.find(word)) {
        want.replace(at, std::string_view(word).size(), path.string());
      }
    }
    // Nothing is missing in these trees, so `create` must make no difference to the verdict or its
    // text.
    for (const bool create : {true, false}) {
      const auto opened = OpenPrivateDirectory(top.string(), deploy.string(), create, "open f");
      EXPECT_EQ(opened ? "" : opened.error().Message(), want) << (create ? "create" : "check");
    }
  }
}

TEST_F(PrivateDirTest, MissingDirectoriesWithoutCreate) {
  const fs::path top = m_dir / ".kelp";
  struct Case {
    const char* name;
    fs::path dir;
  };
  // The order matters: the first two rows name the same path, but the loop makes the top after the
  // first, so the second finds only `deploy` missing. The third lacks even the directory that
  // would hold the top.
  const Case cases[] = {
      {"no top", top / "deploy"},
      {"no deploy", top / "deploy"},
      {"not even a home", m_dir / "nohome" / ".kelp" / "deploy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path chainTop = c.dir.parent_path();
    const auto opened = OpenPrivateDirectory(chainTop.string(), c.dir.string(), false, "open f");
    // A missing directory is a success holding an empty optional, not an error, so both layers are
    // checked.
    ASSERT_TRUE(opened) << opened.error().Message();
    EXPECT_FALSE(opened->has_value());
    EXPECT_FALSE(fs::exists(c.dir)) << "nothing is made";
    // From the second round on the top exists, and create_directory then leaves it alone without
    // failing.
    fs::create_directory(top, m_dir);
    ASSERT_EQ(::chmod(top.c_str(), 0700), 0);
  }
  // A directory outside the top starts its own chain.
  const fs::path other = m_dir / "other";
  MakeDir(other, 0777);
  const auto opened = OpenPrivateDirectory(top.string(), other.string(), false, "open f");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Message().starts_with(other.string() + " can be written by group or others"));
}

TEST_F(PrivateDirTest, ChecksTheManifestFile) {
  const fs::path dir = m_dir / "deploy";
  MakeDir(dir, 0700);
  std::ofstream(dir / "own") << "kind: ClusterRole\n";
  // Group read is allowed, as only the write bits count; 0640 passes where 0666 below does not.
  ASSERT_EQ(::chmod((dir / "own").c_str(), 0640), 0);
  std::ofstream(dir / "open") << "x";
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0666), 0);
  // The link leads to a file that passes by itself, so its refusal shows that the entry is
  // examined without following it.
  fs::create_symlink("own", dir / "link");
  fs::create_directory(dir / "sub");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string base = dir.string() + "/";
  struct Case {
    std::string name;
    std::string error;
  };
  // A missing entry passes, since there is nothing of anyone else's for kubectl to read.
  std::vector<Case> cases = {
      {"own", ""},
      {"missing", ""},
      {"open", base +
                   "open can be written by group or others (mode 0666); kelpctl hands kubectl only manifests "
                   "nobody else can change: chmod 600 " +
                   base + "open"},
      {"link",
       base + "link is not a regular file; kelpctl hands kubectl only manifests it wrote itself: remove it"},
      {"sub",
       base + "sub is not a regular file; kelpctl hands kubectl only manifests it wrote itself: remove it"},
      {"fifo",
       base + "fifo is not a regular file; kelpctl hands kubectl only manifests it wrote itself: remove it"},
  };
  if (::geteuid() == 0) {
    std::ofstream(dir / "theirs") << "x";
    ASSERT_EQ(::chmod((dir / "theirs").c_str(), 0600), 0);
    Chown(dir / "theirs");
    cases.push_back({"theirs", base +
                                   "theirs belongs to another user (uid 65534); kelpctl hands kubectl only "
                                   "manifests it wrote itself: remove it"});
  }
  // With `top` equal to `dir` the chain is this one directory, and m_dir is checked as its holder.
  auto opened = OpenPrivateDirectory(dir.string(), dir.string(), false, "open f");
  ASSERT_TRUE(opened && opened->has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status checked = CheckPrivateFile(**opened, c.name, base + c.name);
    EXPECT_EQ(checked ? "" : checked.error().Message(), c.error);
  }
}

}  // namespace
}  // namespace kelp::util
