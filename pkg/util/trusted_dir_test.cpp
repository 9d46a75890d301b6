#include "pkg/util/trusted_dir.hpp"

#include "base/testing/temp_dir.hpp"
#include "pkg/util/atomic_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelp::util {
namespace {

namespace fs = std::filesystem;
using kelp::testing::ReadFile;

constexpr uid_t kOtherUser = 65534;

class TrustedDirTest : public kelp::testing::TempDirTest {
 protected:
  // A symbolic link at `link` to `target`, owned by `owner`.
  static void Link(const std::string& target, const fs::path& link, uid_t owner) {
    fs::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
  }

  // Writes "new" as `name` into the directory that OpenDirectory gives for
  // `path`; the error text when it fails.
  std::string WriteThrough(const std::string& path, bool create = false) {
    auto dir = OpenDirectory(path, create, "open " + path + "/f");
    if (!dir) return dir.error().Message();
    const Status written = WriteFileAtomicallyIn(*dir, "f", path + "/f", "new", FileMode{});
    return written ? "" : written.error().Message();
  }
};

TEST_F(TrustedDirTest, WalksPathsLikeTheKernelWithTrustedLinks) {
  const uid_t self = ::geteuid();
  fs::create_directories(m_dir / "real" / "sub");
  std::ofstream(m_dir / "file") << "x";
  Link((m_dir / "real").string(), m_dir / "absolute", self);
  Link("real/sub", m_dir / "relative", self);
  Link("../../real", m_dir / "real" / "sub" / "up", self);
  Link("loop", m_dir / "loop", self);
  Link("nowhere", m_dir / "dangling", self);
  const std::string base = m_dir.string();
  struct Case {
    std::string path;
    bool create;
    std::string error;  // empty: "f" is written into `lands`
    fs::path lands;
  };
  const Case cases[] = {
      {base + "/real", false, "", m_dir / "real"},
      {base + "//real/./sub/", false, "", m_dir / "real" / "sub"},
      {base + "/absolute/sub", false, "", m_dir / "real" / "sub"},
      {base + "/relative", false, "", m_dir / "real" / "sub"},
      {base + "/relative/up/sub", false, "", m_dir / "real" / "sub"},
      {base + "/real/sub/..", false, "", m_dir / "real"},
      {base + "/missing/deeper", false, "open " + base + "/missing/deeper/f: no such file or directory", {}},
      {base + "/missing/deeper", true, "", m_dir / "missing" / "deeper"},
      // A dangling link is in the way, as for mkdir -p; the directories
      // after a link that leads somewhere are made there.
      {base + "/dangling", true, "mkdir " + base + "/dangling: file exists", {}},
      {base + "/dangling/deeper", true, "mkdir " + base + "/dangling: file exists", {}},
      {base + "/absolute/new", true, "", m_dir / "real" / "new"},
      {base + "/file/deeper", true, "open " + base + "/file/deeper/f: not a directory", {}},
      {base + "/loop", false, "open " + base + "/loop/f: too many levels of symbolic links", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.create ? " (create)" : ""));
    fs::remove(c.lands / "f");
    EXPECT_EQ(WriteThrough(c.path, c.create), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(ReadFile(c.lands / "f"), "new");
    }
  }
}

TEST_F(TrustedDirTest, MakingADirectoryCanFail) {
  fs::create_directories(m_dir / "locked");
  fs::permissions(m_dir, static_cast<fs::perms>(0755));
  fs::permissions(m_dir / "locked", static_cast<fs::perms>(0555));
  Link("locked", m_dir / "link", ::geteuid());
  struct Case {
    fs::path path;
    fs::path named;  // the directory the failure names: as the path gives it
  };
  const Case cases[] = {
      {m_dir / "locked" / "a" / "b", m_dir / "locked" / "a"},
      {m_dir / "link" / "a" / "b", m_dir / "link" / "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string want = "mkdir " + c.named.string() + ": permission denied";
    // root may make directories anywhere: the walk runs as another user.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::geteuid() == 0 && (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)) ::_exit(2);
      ::_exit(WriteThrough(c.path.string(), true) == want ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "want: " << want;
  }
  EXPECT_FALSE(fs::exists(m_dir / "locked" / "a"));
}

// Links of another user are refused wherever the walk meets them, also
// inside the target of a trusted link, where looking at the path as
// written would not see them.
TEST_F(TrustedDirTest, LinksOfAnotherUserStopTheWalk) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make links of another user";
  fs::create_directories(m_dir / "victim");
  fs::create_directories(m_dir / "home");
  Link((m_dir / "victim").string(), m_dir / "home" / "foreign", kOtherUser);
  Link((m_dir / "home" / "foreign").string(), m_dir / "rootlink", 0);
  const std::string refused =
      " is a symbolic link of another user (uid 65534); kelpctl does not write through it";
  struct Case {
    std::string path;
    std::string link;  // the link named in the refusal
  };
  const Case cases[] = {
      {(m_dir / "home" / "foreign").string(), (m_dir / "home" / "foreign").string()},
      {(m_dir / "home" / "foreign" / "new").string(), (m_dir / "home" / "foreign").string()},
      {(m_dir / "rootlink").string(), (m_dir / "home" / "foreign").string()},
  };
  for (const Case& c : cases) {
    for (bool create : {false, true}) {
      SCOPED_TRACE(c.path + (create ? " (create)" : ""));
      EXPECT_EQ(WriteThrough(c.path, create), c.link + refused);
    }
  }
  EXPECT_TRUE(fs::is_empty(m_dir / "victim"));

  // A relative link names the refused one from its own directory.
  fs::create_directories(m_dir / "home" / ".kelp");
  Link("../foreign/config", m_dir / "home" / ".kelp" / "config", 0);
  const std::string config = (m_dir / "home" / ".kelp" / "config").string();
  const auto place = ResolveFile(config);
  ASSERT_FALSE(place);
  EXPECT_EQ(place.error().Message(), (m_dir / "home" / ".kelp" / ".." / "foreign").string() + refused);
}

// Following links at a file's name: failures name the file as given, and a
// link to a directory ("dir/") is no file.
TEST_F(TrustedDirTest, ResolvingAFileNamesItAsGiven) {
  const uid_t self = ::geteuid();
  fs::create_directories(m_dir / "home" / ".kelp");
  fs::create_directories(m_dir / "dotfiles");
  std::ofstream(m_dir / "plain") << "x";
  const fs::path kelp = m_dir / "home" / ".kelp";
  Link("../../dotfiles/kelp", kelp / "linked", self);
  Link("../../nowhere/config", kelp / "missing", self);
  Link("../../plain/config", kelp / "through-a-file", self);
  Link("../../dotfiles/", kelp / "directory", self);
  Link("../../plain/", kelp / "file-as-directory", self);
  struct Case {
    const char* name;
    std::string error;  // after "open <the file as given>: "; empty: resolves
    fs::path lands;
  };
  const Case cases[] = {
      {"linked", "", m_dir / "dotfiles" / "kelp"},  {"missing", "no such file or directory", {}},
      {"through-a-file", "not a directory", {}},    {"directory", "is a directory", {}},
      {"file-as-directory", "not a directory", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (kelp / c.name).string();
    const auto place = ResolveFile(path);
    if (c.error.empty()) {
      ASSERT_TRUE(place) << place.error().Message();
      ASSERT_TRUE(WriteFileAtomicallyIn(place->Dir, place->Name, place->Path, "new", FileMode{}));
      EXPECT_EQ(ReadFile(c.lands), "new");
      EXPECT_TRUE(fs::is_symlink(kelp / c.name));
    } else {
      ASSERT_FALSE(place);
      EXPECT_EQ(place.error().Message(), "open " + path + ": " + c.error);
    }
  }
}

// Replacing a link at the name keeps nothing of it: links have no bits or
// owner of their own to hand on.
TEST_F(TrustedDirTest, AReplacedLinkHandsOnNoBits) {
  std::ofstream(m_dir / "target") << "old";
  fs::permissions(m_dir / "target", static_cast<fs::perms>(0640));
  Link("target", m_dir / "link", ::geteuid());
  auto dir = OpenDirectory(m_dir.string(), false, "open");
  ASSERT_TRUE(dir);
  ASSERT_TRUE(WriteFileAtomicallyIn(*dir, "link", (m_dir / "link").string(), "new",
                                    FileMode{.Mode = 0600, .KeepExisting = true, .KeepOwner = true}));
  EXPECT_FALSE(fs::is_symlink(m_dir / "link"));
  EXPECT_EQ(kelp::testing::Mode(m_dir / "link"), 0600u);
  EXPECT_EQ(ReadFile(m_dir / "link"), "new");
  EXPECT_EQ(ReadFile(m_dir / "target"), "old");
}

// The directory stays the one that was checked: swapping its path for a
// link afterwards does not move the write.
TEST_F(TrustedDirTest, WritesGoToTheDirectoryThatWasOpened) {
  fs::create_directories(m_dir / "home" / ".kelp");
  fs::create_directories(m_dir / "victim");
  const std::string path = (m_dir / "home" / ".kelp").string();
  auto dir = OpenDirectory(path, false, "open " + path);
  ASSERT_TRUE(dir) << dir.error().Message();

  fs::rename(m_dir / "home" / ".kelp", m_dir / "home" / "moved");
  fs::create_directory_symlink(m_dir / "victim", m_dir / "home" / ".kelp");
  ASSERT_TRUE(WriteFileAtomicallyIn(*dir, "config", path + "/config", "new", FileMode{}));

  EXPECT_EQ(ReadFile(m_dir / "home" / "moved" / "config"), "new");
  EXPECT_TRUE(fs::is_empty(m_dir / "victim"));
}

TEST_F(TrustedDirTest, ReadsOnlyTrustedLinks) {
  const std::string base = m_dir.string();
  auto dir = OpenDirectory(base, false, "open " + base);
  ASSERT_TRUE(dir);
  std::ofstream(m_dir / "file") << "x";
  Link("file", m_dir / "mine", ::geteuid());
  struct Case {
    const char* name;
    std::optional<std::string> target;
  };
  const Case cases[] = {{"mine", "file"}, {"file", std::nullopt}, {"missing", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = ReadTrustedLink(*dir, c.name, base + "/" + c.name, "open");
    ASSERT_TRUE(target) << target.error().Message();
    EXPECT_EQ(*target, c.target);
  }
  if (::geteuid() == 0) {
    Link("file", m_dir / "theirs", kOtherUser);
    auto target = ReadTrustedLink(*dir, "theirs", base + "/theirs", "open");
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().Message(), ForeignLinkError(base + "/theirs", kOtherUser).Message());
  }
}

}  // namespace
}  // namespace kelp::util
