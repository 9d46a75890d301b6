#include "pkg/genericclioptions/config_lock.hpp"

#include "base/testing/temp_dir.hpp"
#include "pkg/genericclioptions/client_config.hpp"
#include "pkg/genericclioptions/config_writer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelp::genericclioptions {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using kelp::testing::Mode;

class ConfigLockTest : public kelp::testing::TempDirTest {
 protected:
  const fs::path& Dir() const { return m_dir; }
  std::string File() const { return (m_dir / "config").string(); }
  void Write(const std::string& text, mode_t mode) const {
    std::ofstream(File(), std::ios::binary) << text;
    ASSERT_EQ(::chmod(File().c_str(), mode), 0);
  }
  std::string Read() const { return kelp::testing::ReadFile(File()); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Many writers adding their own context at once: every addition survives.
// Without the lock, a writer that read the file before another one wrote
// puts back the old list and drops that one's context.
TEST_F(ConfigLockTest, ConcurrentUpdatesLoseNothing) {
  Write("contexts:\n- name: base\n  region-id: r0\ncurrent-context: base\n", 0600);
  constexpr int kThreads = 8;
  constexpr int kRounds = 4;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const Status done = UpdateConfigFile(File(), [&](Config& config) -> Status {
          Context context;
          context.Name = fmt::format("t{}-{}", t, round);
          context.RegionId = fmt::format("region-{}-{}", t, round);
          config.Contexts.push_back(context);
          std::this_thread::yield();  // widen the window between read and write
          return {};
        });
        if (!done) failures[t] = done.error().Message();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");

  auto config = LoadFromFile(File());
  ASSERT_TRUE(config.has_value()) << config.error().Message();
  EXPECT_EQ(config->Contexts.size(), 1u + kThreads * kRounds);
  EXPECT_EQ(config->CurrentContext, "base");
  EXPECT_EQ(config->ContextMap.at("base").RegionId, "r0");
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      const auto found = config->ContextMap.find(fmt::format("t{}-{}", t, round));
      ASSERT_NE(found, config->ContextMap.end()) << t << "-" << round;
      EXPECT_EQ(found->second.RegionId, fmt::format("region-{}-{}", t, round));
    }
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"config"}) << "no lock or temporary file stays";
}

TEST_F(ConfigLockTest, HolderExcludesOthersUntilReleased) {
  const std::string lockPath = File() + ".lock";
  {
    auto held = ConfigFileLock::Acquire(File(), milliseconds{0});
    ASSERT_TRUE(held.has_value()) << held.error().Message();
    EXPECT_EQ(held->Path(), lockPath);
    EXPECT_EQ(Mode(lockPath), 0600u);

    auto second = ConfigFileLock::Acquire(File(), milliseconds{0});
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().Message(),
              fmt::format("timed out after 0s waiting for the lock {}: another kelpctl is changing the "
                          "configuration file",
                          lockPath));

    // A move hands the lock over; the moved-from object releases nothing.
    ConfigFileLock moved = std::move(*held);
    EXPECT_FALSE(ConfigFileLock::Acquire(File(), milliseconds{0}).has_value());
  }
  EXPECT_FALSE(fs::exists(lockPath)) << "the lock file goes with the lock";
  EXPECT_TRUE(ConfigFileLock::Acquire(File(), milliseconds{0}).has_value());
}

TEST_F(ConfigLockTest, MissingDirectory) {
  const std::string missing = (Dir() / "none" / "config").string();
  auto lock = ConfigFileLock::Acquire(missing, milliseconds{0});
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().Message(), "open " + missing + ".lock: no such file or directory");

  // An update reports the missing file itself, as a plain read would.
  const Status updated = UpdateConfigFile(missing, [](Config&) -> Status { return {}; });
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().Message(), "open " + missing + ": no such file or directory");
}

TEST_F(ConfigLockTest, FailedChangeLeavesTheFileAlone) {
  const std::string original = "# kept as written\ncontexts:\n- name: a\ncurrent-context: a\n";
  Write(original, 0600);
  const Status updated = UpdateConfigFile(File(), [](Config& config) -> Status {
    config.CurrentContext = "changed";
    return MakeError("not found context z");
  });
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().Message(), "not found context z");
  EXPECT_EQ(Read(), original);
  EXPECT_EQ(Entries(), std::vector<std::string>{"config"});
}

// A write that was killed left its temporary copy of the secrets beside
// the file; the next update removes it, and leaves other names alone.
TEST_F(ConfigLockTest, UpdateRemovesCopiesThatKilledWritesLeft) {
  Write("contexts:\n- name: a\n", 0600);
  std::ofstream(Dir() / "config.tmp-Q7x2Lp") << "access-key-secret: s";
  std::ofstream(Dir() / "notes.tmp-Q7x2Lp") << "mine";
  const Status done = UpdateConfigFile(File(), [](Config& config) -> Status {
    config.CurrentContext = "a";
    return {};
  });
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"config", "notes.tmp-Q7x2Lp"}));
}

// A change whose result the reader would refuse is not written: the file
// stays readable as it was.
TEST_F(ConfigLockTest, UpdateThatWouldNotReadBackIsRefused) {
  const std::string original = "contexts:\n- name: a\n";
  Write(original, 0600);
  const Status done = UpdateConfigFile(File(), [](Config& config) -> Status {
    config.Contexts.resize(kConfigReadLimits.Contexts + 1);
    return {};
  });
  ASSERT_FALSE(done);
  const std::string message = done.error().Message();
  EXPECT_TRUE(message.starts_with("not writing " + File() + ": the new configuration would not read back: yaml: " +
                                  File() + ": line "))
      << message;
  EXPECT_TRUE(message.ends_with("more than 10000 contexts (each use of an alias counted)")) << message;
  EXPECT_EQ(Read(), original);
  EXPECT_EQ(Entries(), std::vector<std::string>{"config"});
}

// The file holds access key secrets: whatever its bits were, group and
// others cannot read it after the program has written it.
TEST_F(ConfigLockTest, RewrittenFileIsOwnerOnly) {
  struct Case {
    const char* name;
    mode_t before;  // 0: no file yet
    mode_t after;
  };
  const Case cases[] = {
      {"new file", 0, 0600},       {"owner only", 0600, 0600}, {"world readable", 0644, 0600},
      {"group readable", 0640, 0600}, {"everyone", 0666, 0600},  {"owner executable", 0700, 0700},
      {"set-id bits", 06755, 0700},
  };
  Config config;
  config.Contexts.push_back(Context{});
  config.Contexts.back().Name = "a";
  config.Contexts.back().AccessKeySecret = "secret";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(File());
    if (c.before != 0) Write("contexts:\n- name: a\n", c.before);
    ASSERT_TRUE(WriteConfigToPath(File(), config).has_value());
    EXPECT_EQ(Mode(File()), c.after);
    EXPECT_EQ(Read(), "contexts:\n    - name: a\n      access-key-secret: secret\n");
  }
}

TEST_F(ConfigLockTest, RewriteKeepsTheOwner) {
  // root rewriting a user's file (sudo keeping HOME) must leave it the user's.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  Write("contexts:\n- name: a\n", 0600);
  ASSERT_EQ(::chown(File().c_str(), 65534, 65534), 0);
  Config config;
  config.Contexts.push_back(Context{});
  config.Contexts.back().Name = "b";
  ASSERT_TRUE(WriteConfigToPath(File(), config).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Read(), "contexts:\n    - name: b\n");
}

// The file is found once and then read and rewritten where it was found:
// a directory on its path swapped for a link while the change is made (a
// link root would follow) does not send the rewrite, with what was read,
// somewhere else.
TEST_F(ConfigLockTest, UpdateWritesWhereItRead) {
  const fs::path home = Dir() / "home";
  const fs::path other = Dir() / "other";
  fs::create_directories(home / ".kelp");
  fs::create_directories(other);
  std::ofstream(home / ".kelp" / "config") << "contexts:\n- name: mine\n";
  std::ofstream(other / "config") << "contexts:\n- name: theirs\n";
  const Status done = UpdateConfigFile((home / ".kelp" / "config").string(), [&](Config& config) -> Status {
    fs::rename(home / ".kelp", home / "moved");
    fs::create_directory_symlink(other, home / ".kelp");
    config.CurrentContext = config.Contexts.at(0).Name;
    return {};
  });
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(kelp::testing::ReadFile(home / "moved" / "config"),
            "contexts:\n    - name: mine\ncurrent-context: mine\n");
  EXPECT_EQ(kelp::testing::ReadFile(other / "config"), "contexts:\n- name: theirs\n");
}

// root writing in a home another user controls (sudo keeping HOME) must not
// follow the links that user can plant there: not at the configuration's
// name, not at the lock's, not for a directory on the way. root's own links
// are still followed, except at the lock's name, where no kelpctl puts one.
TEST_F(ConfigLockTest, LinksOfAnotherUserAreNotWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make links of another user";
  constexpr uid_t kUser = 65534;
  const fs::path home = Dir() / "home";
  const fs::path victim = Dir() / "victim";
  const std::string foreign =
      " is a symbolic link of another user (uid 65534); kelpctl does not write through it";
  struct Case {
    const char* name;
    std::string link;    // under home
    std::string target;  // under victim
    uid_t owner;
    std::string config;  // the configuration path, under home
    bool lockOnly;       // take the lock instead of writing
    std::string error;   // after the link's path; empty: written through the link
  };
  const Case cases[] = {
      {"configuration link of the user", "config", "file", kUser, "config", false, foreign},
      {"directory link of the user", "linked", "", kUser, "linked/config", false, foreign},
      {"lock link of the user", "config.lock", "created", kUser, "config", true, foreign},
      {"lock link of root", "config.lock", "created", 0, "config", true,
       ": too many levels of symbolic links"},
      {"configuration link of root", "config", "file", 0, "config", false, ""},
  };
  Config config;
  config.Contexts.push_back(Context{});
  config.Contexts.back().Name = "b";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    fs::remove_all(victim);
    fs::create_directories(home);
    fs::create_directories(victim);
    std::ofstream(victim / "file") << "kept";
    const fs::path link = home / c.link;
    fs::create_symlink(victim / c.target, link);
    ASSERT_EQ(::lchown(link.c_str(), c.owner, c.owner), 0);
    const std::string path = (home / c.config).string();

    Status done;
    if (c.lockOnly) {
      if (auto lock = ConfigFileLock::Acquire(path, milliseconds(100)); !lock)
        done = std::unexpected(lock.error());
    } else {
      done = WriteConfigToPath(path, config);
    }
    if (c.error.empty()) {
      EXPECT_TRUE(done.has_value()) << done.error().Message();
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_TRUE(done.error().Message().ends_with(link.string() + c.error)) << done.error().Message();
    }
    EXPECT_EQ(kelp::testing::ReadFile(victim / "file"),
              c.error.empty() ? "contexts:\n    - name: b\n" : "kept");
    EXPECT_FALSE(fs::exists(victim / "created"));
    EXPECT_FALSE(fs::exists(victim / "config"));
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

}  // namespace
}  // namespace kelp::genericclioptions
