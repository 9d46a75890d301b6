#include "pkg/util/remove_on_signal.hpp"

#include "base/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelp::util {
namespace {

namespace fs = std::filesystem;

using RemoveOnSignalTest = kelp::testing::TempDirTest;

// Each case runs in a child process, which holds guards for two files and
// then raises a signal; the test looks at how the child ended and which
// files are left.
TEST_F(RemoveOnSignalTest, RemovesHeldFilesOnlyWhileHeld) {
  struct Case {
    const char* name;
    int signo;
    bool ignored;         // the signal ignored before the guards exist
    bool raiseWhileHeld;  // otherwise after both guards are gone
    bool wantKilled;
    bool wantFilesLeft;
  };
  const Case cases[] = {
      {"held files go, the process dies of the signal", SIGTERM, false, true, true, false},
      {"Ctrl-C", SIGINT, false, true, true, false},
      {"hang-up", SIGHUP, false, true, true, false},
      {"file size limit", SIGXFSZ, false, true, true, false},
      {"an ignored signal is left alone", SIGTERM, true, true, false, true},
      {"after the last guard the default action is back", SIGTERM, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path outer = m_dir / "outer";
    const fs::path inner = m_dir / "inner";
    std::ofstream(outer) << "secret";
    std::ofstream(inner) << "secret";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const rlimit noCore{0, 0};  // SIGXFSZ would dump core
      ::setrlimit(RLIMIT_CORE, &noCore);
      if (c.ignored) ::signal(c.signo, SIG_IGN);
      {
        RemoveOnSignal holdOuter(outer.string());
        {
          // Nested, as a temporary file written while the lock is held, and
          // named in a directory held open, as kelpctl names both.
          const int dir = ::open(m_dir.c_str(), O_PATH | O_DIRECTORY);
          RemoveOnSignal holdInner(dir, inner.filename().string());
          if (c.raiseWhileHeld) ::raise(c.signo);
        }
      }
      if (!c.raiseWhileHeld) ::raise(c.signo);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (c.wantKilled) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signo);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(fs::exists(outer), c.wantFilesLeft);
    EXPECT_EQ(fs::exists(inner), c.wantFilesLeft);
    fs::remove(outer);
    fs::remove(inner);
  }
}

}  // namespace
}  // namespace kelp::util
