#include "pkg/util/cmd/check_err.hpp"

#include "base/write_error.hpp"
#include "pkg/util/cmd/broken_pipes.hpp"
#include "pkg/util/cmd/process_streams.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>

namespace kelp::util::cmd {
namespace {

// Puts `fd` in place of standard output, and a failed stream in place of
// the process's output, for as long as it lives.
class FailedOutput {
 public:
  explicit FailedOutput(int fd) : m_saved(::dup(STDOUT_FILENO)), m_streams(Process()) {
    ::dup2(fd, STDOUT_FILENO);
    m_out.setstate(std::ios::badbit);
    Process().Out = &m_out;
  }
  ~FailedOutput() {
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    Process() = m_streams;
  }
  FailedOutput(const FailedOutput&) = delete;
  FailedOutput& operator=(const FailedOutput&) = delete;

 private:
  int m_saved;
  ProcessStreams m_streams;
  std::ostringstream m_out;
};

TEST(CheckErrTest, EndsQuietlyOnlyForAWriteToAReaderThatWentAway) {
  int gone[2];
  ASSERT_EQ(::pipe(gone), 0);
  ::close(gone[0]);
  const int devFull = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(devFull, 0);

  const struct {
    const char* name;
    Error error;
    int stdoutFd;
    std::string text;
    int code;
  } cases[] = {
      {"write failure, reader gone", OutputWriteFailed().error(), gone[1], "", kBrokenPipeExitCode},
      {"told write failure, reader gone", OutputWriteFailed("write config to output failed").error(), gone[1], "",
       kBrokenPipeExitCode},
      {"other error, reader gone", Error("kubectl apply failed: exit status 1"), gone[1],
       "kubectl apply failed: exit status 1\n", kErrorExitCode},
      {"same text without the kind, reader gone", Error("failed to write output"), gone[1],
       "failed to write output\n", kErrorExitCode},
      {"write failure on a full disk", OutputWriteFailed().error(), devFull, "failed to write output\n",
       kErrorExitCode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    int code = -1;
    FatalHandler previous = BehaviorOnFatal([&](std::string_view shown, int exitCode) {
      text = shown;
      code = exitCode;
    });
    {
      FailedOutput output(c.stdoutFd);
      CheckErr(Status(std::unexpected(c.error)));
    }
    BehaviorOnFatal(std::move(previous));
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(code, c.code);
  }
  ::close(gone[1]);
  ::close(devFull);
}

}  // namespace
}  // namespace kelp::util::cmd
