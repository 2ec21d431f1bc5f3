/*
 * Checks Task and TaskCompletionSource, where the source completes a shared state and tasks read
 * it. Completion queues continuations on ShellRuntime instead of calling them, so a test sees
 * their effect after the next RunFrames, on the thread that runs the frames. This is why a runner
 * is ensured before each test that waits for one. Other tests cover repeated completion, reads
 * that throw, and how long the shared state lives.
 */
#include "zarnovel/task.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

#include "kit/test_platform.hpp"
#include "shell/shell_runtime.hpp"

namespace zarnovel {
namespace {

class TaskTest : public ::testing::Test {
 protected:
  // SetUp runs after the members are constructed, so the platform already exists when the runner
  // is created.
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
  // A finished task gets no shortcut: code after Then can rely on the continuation not having run
  // yet.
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
          // Rethrown so that the enclosing EXPECT_THROW still sees the exception after its message
          // has been checked.
          throw;
        }
      },
      std::runtime_error);
}

TEST_F(TaskTest, ReadingAResultBeforeCompletionIsALogicError) {
  TaskCompletionSource<int> source;
  EXPECT_THROW((void)source.GetTask().Result(), std::logic_error);
}

TEST_F(TaskTest, AResultReadFromATemporaryIsAValueThatOutlivesTheTask) {
  // The only owner of the state is the temporary: a reference into it would dangle.
  auto make = [] {
    TaskCompletionSource<std::string> source;
    // At 64 characters the text is too long for the inline buffer of the common standard
    // libraries, so it lives on the heap and a dangling reference would point at freed memory.
    source.TrySetResult(std::string(64, 'x'));
    return source.GetTask();
  };
  static_assert(std::is_same_v<decltype(make().Result()), std::string>);
  const std::string value = make().Result();
  EXPECT_EQ(value, std::string(64, 'x'));
}

TEST_F(TaskTest, AnEmptyTaskThrowsALogicErrorInsteadOfCrashing) {
  Task<int> empty;
  const Task<void> emptyVoid;
  EXPECT_FALSE(empty.Valid());
  EXPECT_THROW(empty.Result(), std::logic_error);
  EXPECT_THROW(Task<int>().Result(), std::logic_error);
  EXPECT_THROW(emptyVoid.Result(), std::logic_error);
  EXPECT_THROW(empty.Then([](const Task<int>&) {}), std::logic_error);
}

TEST_F(TaskTest, APendingTaskWithAContinuationGoesWithItsLastHolder) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  {
    TaskCompletionSource<int> source;
    source.GetTask().Then([held](const Task<int>&) {});
    // From here the closure holds the last strong reference. The source is never completed, so the
    // block's end must free state and continuation together; a cycle between them would keep watch
    // alive.
    held.reset();
  }
  EXPECT_TRUE(watch.expired()) << "the continuation (and the task) stayed alive";

  // A continuation on a temporary that has already completed still runs.
  int seen = 0;
  // The task object is gone after this statement, so the queued continuation must keep the state
  // alive until the frame reads 7 from it.
  Task<int>::FromResult(7).Then([&](const Task<int>& t) { seen = t.Result(); });
  platform.RunFrames(1);
  EXPECT_EQ(seen, 7);
}

TEST(TaskConcurrency, CompletionFromAnotherThreadResumesOnTheMainThread) {
  testkit::TestPlatform platform;
  ShellRuntime::Ensure();
  TaskCompletionSource<int> source;
  const auto mainThread = std::this_thread::get_id();
  // A default id matches no running thread, so the final check also fails if the continuation
  // never ran.
  std::thread::id ranOn;
  source.GetTask().Then([&](const Task<int>&) { ranOn = std::this_thread::get_id(); });
  std::thread worker([&] { source.TrySetResult(1); });
  worker.join();
  platform.RunFrames(1);
  EXPECT_EQ(ranOn, mainThread);
}

}  // namespace
}  // namespace zarnovel
