/*
 * Checks the pool alone and then through Client, using promises and latches to fix the order of
 * events between threads. It covers draining on close, blocking on a full queue, and the client's
 * behaviour before, during and after its pool runs.
 */
#include "sdk/task_pool.hpp"

#include "sdk/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

namespace kelp::sdk {
namespace {

TEST(TaskPoolTest, RunsEveryQueuedTaskBeforeClosing) {
  std::atomic<int> ran{0};
  {
    // A queue of 2 is far smaller than the 50 tasks, so Add also has to wait for room along the
    // way.
    TaskPool pool(3, 2);
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(pool.Add([&ran] { ++ran; }));
    }
    pool.Close();
    EXPECT_FALSE(pool.Add([&ran] { ran += 1000; }));
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(TaskPoolTest, AddWaitsWhileTheQueueIsFull) {
  TaskPool pool(1, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch started(1);
  ASSERT_TRUE(pool.Add([&] {
    started.count_down();
    released.wait();
  }));
  // Without this wait the first task could still be in the queue, and the next Add would block the
  // test itself.
  started.wait();                // the worker is busy
  ASSERT_TRUE(pool.Add([] {}));  // fills the queue
  auto blocked = std::async(std::launch::async, [&pool] { return pool.Add([] {}); });
  // A timeout shows that Add is still waiting. Releasing the worker frees the one slot and lets it
  // return true.
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(blocked.get());
}

TEST(ClientTaskPoolTest, EnableAddShutdown) {
  Client client;
  auto before = client.AddAsyncTask([] {});
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().Message(),
            "[SDK.AsyncFunctionNotEnabled] Async function is not enabled in client, please invoke "
            "'client.EnableAsync' function");

  client.EnableAsync(2, 4);
  ::testing::internal::CaptureStdout();
  client.EnableAsync(2, 4);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "warning: Please not call EnableAsync repeatedly\n");

  std::promise<int> done;
  ASSERT_TRUE(client.AddAsyncTask([&done] { done.set_value(7); }));
  EXPECT_EQ(done.get_future().get(), 7);

  client.Shutdown();
  std::atomic<bool> ranAfter{false};
  // After Shutdown a task is still accepted without an error, but the last check shows that it has
  // not run.
  EXPECT_TRUE(client.AddAsyncTask([&ranAfter] { ranAfter = true; }));
  client.Shutdown();
  EXPECT_FALSE(ranAfter.load());
}

TEST(ClientTaskPoolTest, ConfigurationStartsThePool) {
  Client client;
  auto config = NewConfig();
  config->WithEnableAsync(true).WithTaskPoolSize(1).WithMaxTaskQueueSize(1);
  ASSERT_TRUE(
      client.InitWithOptions("r1", config, std::make_shared<const auth::AccessKeyCredential>("id", "sk")));
  std::promise<void> done;
  ASSERT_TRUE(client.AddAsyncTask([&done] { done.set_value(); }));
  done.get_future().wait();
}

}  // namespace
}  // namespace kelp::sdk
