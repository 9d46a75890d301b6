#include "pkg/util/atomic_file.hpp"

#include "base/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelp::util {
namespace {

namespace fs = std::filesystem;
using kelp::testing::ReadFile;

class AtomicFileTest : public kelp::testing::TempDirTest {
 protected:
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  Directory Open() const {
    auto dir = OpenDirectory(m_dir.string(), false, "open");
    EXPECT_TRUE(dir) << dir.error().Message();
    return dir ? std::move(*dir) : Directory();
  }
};

TEST(TempNameTest, MatchesExactlyTheNamesTheWriterGives) {
  struct Case {
    const char* candidate;
    bool matches;
  };
  const Case cases[] = {
      {"config.tmp-AbC123", true},  {"config.tmp-zzzzzz", true},
      {"config.tmp-AbC12", false},  {"config.tmp-AbC1234", false},
      {"config.tmp-AbC12!", false}, {"config.tmp-AbC12.", false},
      {"config.tmp-", false},       {"config", false},
      {"config.lock", false},       {"xconfig.tmp-AbC123", false},
      {"config.bak-AbC123", false}, {"config.tmp-config.tmp-AbC123", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(IsTempNameOf(c.candidate, "config"), c.matches);
  }
}

// Whatever the writer leaves named beside the file matches IsTempNameOf, and
// a successful write leaves nothing.
TEST_F(AtomicFileTest, WriteLeavesOnlyTheFile) {
  const Directory dir = Open();
  ASSERT_TRUE(WriteFileAtomicallyIn(dir, "config", "config", "one", FileMode{}));
  ASSERT_TRUE(WriteFileAtomicallyIn(dir, "config", "config", "two", FileMode{}));
  EXPECT_EQ(Entries(), std::vector<std::string>{"config"});
  EXPECT_EQ(ReadFile(m_dir / "config"), "two");
}

TEST_F(AtomicFileTest, StaleTempFilesAreRemoved) {
  for (const char* name : {"config.tmp-AbC123", "config.tmp-x9Y8z7", "config.tmp-AbC12", "config.tmp-AbC1234",
                           "other.tmp-AbC123", "config"}) {
    std::ofstream(m_dir / name) << "secret";
  }
  fs::create_directory(m_dir / "config.tmp-Dir000");
  std::ofstream(m_dir / "target") << "kept";
  fs::create_symlink(m_dir / "target", m_dir / "config.tmp-Link00");
  RemoveStaleTempFiles(Open(), "config");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"config", "config.tmp-AbC12", "config.tmp-AbC1234",
                                                 "config.tmp-Dir000", "other.tmp-AbC123", "target"}));
  EXPECT_EQ(ReadFile(m_dir / "target"), "kept") << "a link is removed, not followed";
}

// A writer killed at any moment of its write leaves the old file and no
// copy of the new content: the temporary file has no name while it is
// being written.
TEST_F(AtomicFileTest, KilledWriteLeavesNoCopy) {
  const int probe = ::open(m_dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "the file system of " << m_dir << " has no unnamed files";
  ::close(probe);
  std::ofstream(m_dir / "config") << "old";
  bool killedMidWrite = false;
  for (const int delayMs : {0, 1, 5, 20, 50}) {
    SCOPED_TRACE(delayMs);
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      const std::string secrets(256u << 20, 's');
      auto dir = OpenDirectory(m_dir.string(), false, "open");
      const bool ready = dir && ::write(started[1], "w", 1) == 1;
      const bool written = ready && WriteFileAtomicallyIn(*dir, "config", "config", secrets, FileMode{});
      ::_exit(written ? 0 : 1);
    }
    ::close(started[1]);
    char byte = 0;
    ASSERT_EQ(::read(started[0], &byte, 1), 1) << "the writer did not start";
    ::close(started[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(Entries(), std::vector<std::string>{"config"});
    if (WIFSIGNALED(status) && ReadFile(m_dir / "config") == "old") killedMidWrite = true;
    std::ofstream(m_dir / "config") << "old";
  }
  EXPECT_TRUE(killedMidWrite) << "no kill came before the rename";
}

}  // namespace
}  // namespace kelp::util
