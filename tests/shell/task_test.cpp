#include "zarnovel/task.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "kit/test_platform.hpp"
#include "shell/shell_runtime.hpp"

namespace zarnovel {
namespace {

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override { ShellRuntime::Ensure(); }
  testkit::TestPlatform platform;
};

TEST_F(TaskTest, ContinuationRunsAtTheNextDrainNeverInsideTheCompletingCall) {
  TaskCompletionSource<std::string> source;
  std::string seen;
  source.GetTask().Then([&](const Task<std::string>& t) { seen = t.Result(); });
  ASSERT_TRUE(source.TrySetResult("hazır"));
  EXPECT_TRUE(seen.empty());
  platform.RunFrames(1);
  EXPECT_EQ(seen, "hazır");
}

TEST_F(TaskTest, ContinuationAddedAfterCompletionIsAlsoQueued) {
  auto task = Task<int>::FromResult(4);
  int seen = 0;
  task.Then([&](const Task<int>& t) { seen = t.Result(); });
  EXPECT_EQ(seen, 0);
  platform.RunFrames(1);
  EXPECT_EQ(seen, 4);
}

TEST_F(TaskTest, OnlyTheFirstCompletionCountsAndFailuresRethrow) {
  TaskCompletionSource<int> source;
  EXPECT_TRUE(source.TrySetException(std::runtime_error("ilk")));
  EXPECT_FALSE(source.TrySetResult(1));
  EXPECT_FALSE(source.TrySetException(std::runtime_error("ikinci")));
  auto task = source.GetTask();
  EXPECT_TRUE(task.IsFaulted());
  EXPECT_THROW(
      {
        try {
          (void)task.Result();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "ilk");
          throw;
        }
      },
      std::runtime_error);
}

TEST_F(TaskTest, ReadingAResultBeforeCompletionIsALogicError) {
  TaskCompletionSource<int> source;
  EXPECT_THROW((void)source.GetTask().Result(), std::logic_error);
}

TEST(TaskConcurrency, CompletionFromAnotherThreadResumesOnTheMainThread) {
  testkit::TestPlatform platform;
  ShellRuntime::Ensure();
  TaskCompletionSource<int> source;
  const auto mainThread = std::this_thread::get_id();
  std::thread::id ranOn;
  source.GetTask().Then([&](const Task<int>&) { ranOn = std::this_thread::get_id(); });
  std::thread worker([&] { source.TrySetResult(1); });
  worker.join();
  platform.RunFrames(1);
  EXPECT_EQ(ranOn, mainThread);
}

}  // namespace
}  // namespace zarnovel
