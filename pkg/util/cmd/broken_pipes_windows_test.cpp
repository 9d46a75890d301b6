#include "pkg/util/cmd/broken_pipes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <windows.h>

namespace kelp::util::cmd {
namespace {

// The C runtime's descriptor for a handle, as standard output would be.
int Descriptor(HANDLE handle) { return ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY); }

TEST(ReaderGoneTest, OnlyAPipeWithoutReaders) {
  HANDLE openRead = nullptr;
  HANDLE openWrite = nullptr;
  ASSERT_TRUE(::CreatePipe(&openRead, &openWrite, nullptr, 0));
  HANDLE closedRead = nullptr;
  HANDLE closedWrite = nullptr;
  ASSERT_TRUE(::CreatePipe(&closedRead, &closedWrite, nullptr, 0));
  ::CloseHandle(closedRead);
  const int null = ::_open("NUL", _O_WRONLY);
  ASSERT_GE(null, 0);

  const struct {
    const char* name;
    int fd;
    bool gone;
  } cases[] = {
      {"pipe with a reader", Descriptor(openWrite), false},
      {"pipe whose reader closed", Descriptor(closedWrite), true},
      {"the null device", null, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReaderGone(c.fd), c.gone);
  }
  // Nothing was sent to the reader that is still there.
  DWORD available = 1;
  ASSERT_TRUE(::PeekNamedPipe(openRead, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 0u);
  EXPECT_FALSE(StartedIgnoringBrokenPipes());
  for (const auto& c : cases) ::_close(c.fd);
  ::CloseHandle(openRead);
}

}  // namespace
}  // namespace kelp::util::cmd
