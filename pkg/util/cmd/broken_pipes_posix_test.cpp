#include "pkg/util/cmd/broken_pipes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace kelp::util::cmd {
namespace {

TEST(ReaderGoneTest, OnlyAPipeWithoutReaders) {
  int open[2];
  ASSERT_EQ(::pipe(open), 0);
  int closed[2];
  ASSERT_EQ(::pipe(closed), 0);
  ::close(closed[0]);
  // A pipe with no room left is waiting for its reader, not without one.
  int full[2];
  ASSERT_EQ(::pipe2(full, O_NONBLOCK), 0);
  const char block[4096] = {};
  while (::write(full[1], block, sizeof block) > 0) {
  }
  const int null = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  const int devFull = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(devFull, 0);

  const struct {
    const char* name;
    int fd;
    bool gone;
  } cases[] = {
      {"pipe with a reader", open[1], false},
      {"pipe whose reader closed", closed[1], true},
      {"full pipe with a reader", full[1], false},
      {"/dev/null", null, false},
      {"/dev/full", devFull, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReaderGone(c.fd), c.gone);
  }
  for (int fd : {open[0], open[1], closed[1], full[0], full[1], null, devFull}) ::close(fd);
}

}  // namespace
}  // namespace kelp::util::cmd
