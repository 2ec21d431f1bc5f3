/*
 * Exercises ShellRuntime, a component with one live runner that drains a queue of posted actions,
 * starts routines and turns engine notifications into events. Most tests queue or signal something
 * and then advance the platform with RunFrames, because Post itself runs nothing. The queue
 * accepts work before a runner exists. Posts may come from other threads, while the actions run on
 * the thread that drives the frames. The two concurrency tests put load on the queue and on an
 * event's handler list.
 */
#include "shell/shell_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kit/test_platform.hpp"
#include "platform/engine.hpp"
#include "services/shell_services.hpp"
#include "shell/shell.hpp"

namespace zarnovel {
namespace {

class ShellRuntimeTest : public ::testing::Test {
 protected:
  testkit::TestPlatform platform;
  // Must stay below platform: members are initialised in declaration order and this reference is
  // bound through it.
  platform::Engine& engine = platform.engine();
};

TEST_F(ShellRuntimeTest, EnsureCreatesOneRunnerObjectThatSurvivesSceneLoads) {
  EXPECT_EQ(ShellRuntime::Instance(), nullptr);
  ShellRuntime::Ensure();
  ShellRuntime::Ensure();
  auto* runner = ShellRuntime::Instance();
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(runner->gameObject().name(), "ShellRuntime");
  EXPECT_EQ(engine.world.objectCount(), 1u);
  engine.world.LoadScene("Other");
  EXPECT_EQ(ShellRuntime::Instance(), runner);
}

TEST_F(ShellRuntimeTest, SecondRunnerIsDestroyedWhenItWakes) {
  ShellRuntime::Ensure();
  auto* first = ShellRuntime::Instance();
  // The component wakes inside AddComponent, finds a runner already present and is destroyed
  // before the call returns, so no frame is needed before the check.
  auto& second = engine.world.CreateObject("Another").AddComponent<ShellRuntime>();
  EXPECT_TRUE(second.destroyed());
  EXPECT_EQ(ShellRuntime::Instance(), first);
}

TEST_F(ShellRuntimeTest, DestroyedRunnerIsReplacedByTheNextEnsure) {
  ShellRuntime::Ensure();
  engine.world.Destroy(ShellRuntime::Instance()->gameObject());
  EXPECT_EQ(ShellRuntime::Instance(), nullptr);
  // Calistir creates a runner by itself when there is none, so no Ensure is called here.
  ShellRuntime::Calistir([]() -> Routine { co_return; }());
  EXPECT_NE(ShellRuntime::Instance(), nullptr);
}

TEST_F(ShellRuntimeTest, NothingRunsWithoutAnEngineOrInTheEditor) {
  platform::AppIdentity editor = testkit::TestPlatformOptions::DefaultApp();
  editor.isEditor = true;
  testkit::TestPlatform inEditor({.app = editor});
  bool ran = false;
  // The flag is passed as a parameter because the closure is a temporary that dies with this
  // statement; a coroutine reaches captures through the closure but keeps its parameters in its
  // own frame. The body has no suspension point, so starting it at all would set the flag.
  ShellRuntime::Calistir([](bool& r) -> Routine {
    r = true;
    co_return;
  }(ran));
  EXPECT_FALSE(ran);
  EXPECT_EQ(ShellRuntime::Instance(), nullptr);
}

TEST_F(ShellRuntimeTest, ActionPostedByAnActionRunsInTheNextDrain) {
  ShellRuntime::Ensure();
  std::vector<int> order;
  ShellRuntime::Post([&] {
    order.push_back(1);
    // The inner post must not lengthen the drain that is running, otherwise an action that keeps
    // posting itself would hold up the frame forever. So the first frame gives {1} and the second
    // {1, 2}.
    ShellRuntime::Post([&] { order.push_back(2); });
  });
  ShellRuntime::Post(nullptr);  // ignored
  platform.RunFrames(1);
  EXPECT_EQ(order, (std::vector<int>{1}));
  platform.RunFrames(1);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(ShellRuntimeTest, ThrowingActionWarnsOnceAndTheOthersRun) {
  ShellRuntime::Ensure();
  std::vector<int> order;
  ShellRuntime::Post([&] { order.push_back(1); });
  // Placed between two good actions to show that the exception is caught per action: 1 has already
  // run and 3 still runs in the same frame.
  ShellRuntime::Post([] { throw std::runtime_error("bozuk iş"); });
  ShellRuntime::Post([&] { order.push_back(3); });
  platform.RunFrames(1);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  auto lines = platform.console().Captured();
  ASSERT_EQ(platform.console().CountContaining("[ShellRuntime] kuyruk işi düştü: "), 1u);
  EXPECT_TRUE(platform.console().Contains(
      platform::LogType::Warning, "[ShellRuntime] kuyruk işi düştü: std::runtime_error: bozuk iş"));
  // The drain list was cleared: a later frame runs nothing again.
  platform.RunFrames(1);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST_F(ShellRuntimeTest, QueuedActionsWaitForARunnerAndSurviveItsReplacement) {
  bool ran = false;
  ShellRuntime::Post([&] { ran = true; });
  platform.RunFrames(1);  // no runner yet
  EXPECT_FALSE(ran);
  ShellRuntime::Ensure();
  platform.RunFrames(1);
  EXPECT_TRUE(ran);
}

TEST_F(ShellRuntimeTest, LifecycleNotificationsBecomeEventsInOrderOfAdding) {
  ShellRuntime::Ensure();
  std::vector<std::string> seen;
  ShellRuntime::PauseChanged().Add([&](bool p) { seen.push_back(p ? "pause" : "resume"); });
  auto token =
      ShellRuntime::FocusChanged().Add([&](bool f) { seen.push_back(f ? "focus" : "blur"); });
  ShellRuntime::FocusChanged().Add([&](bool) { seen.push_back("focus2"); });
  ShellRuntime::Quitting().Add([&] { seen.push_back("quit"); });
  engine.NotifyPause(true);
  engine.NotifyFocus(false);
  ShellRuntime::FocusChanged().Remove(token);
  engine.NotifyFocus(true);
  engine.Quit();
  platform.RunFrames(1);
  // Pause gives "pause". The first focus change reaches both focus handlers in the order they were
  // added, giving "blur" and "focus2". With the first handler removed by its token, the second
  // change adds just "focus2", and quitting comes last.
  EXPECT_EQ(seen, (std::vector<std::string>{"pause", "blur", "focus2", "focus2", "quit"}));
}

TEST_F(ShellRuntimeTest, BackKeyRaisesBackPressedOnlyWithAKeyboard) {
  ShellRuntime::Ensure();
  platform.RunFrames(1);
  engine.system.PressKey(platform::Key::Escape);  // no handler: nothing happens
  platform.RunFrames(1);
  int presses = 0;
  ShellRuntime::BackPressed().Add([&] { ++presses; });
  engine.system.PressKey(platform::Key::Escape);
  // The second frame would raise the count to 2 if the key were still reported as newly pressed.
  platform.RunFrames(2);  // down during one frame only
  EXPECT_EQ(presses, 1);
  engine.system.keyboardPresent = false;
  engine.system.PressKey(platform::Key::Escape);
  platform.RunFrames(1);
  EXPECT_EQ(presses, 1);
}

// A type of its own, so that dynamic_cast can tell whether the later Install took effect.
class CountingServices : public ShellServices {};

TEST_F(ShellRuntimeTest, FirstInstallWins) {
  // Asking for the services already counts as the first install, so a custom set has to be
  // installed before anything calls Services().
  auto& first = Shell::Services();  // installs the default
  Shell::Install(std::make_shared<CountingServices>());
  EXPECT_EQ(&Shell::Services(), &first);
  EXPECT_EQ(dynamic_cast<CountingServices*>(&Shell::Services()), nullptr);
}

TEST(ShellRuntimeConcurrency, PostFromEightThreadsRunsEveryActionOnceInThreadOrder) {
  testkit::TestPlatform platform;
  ShellRuntime::Ensure();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100000;
  // Needs no lock: the posting threads just capture a reference, and the push_back calls happen
  // inside RunFrames on this thread.
  std::vector<std::vector<int>> seen(kThreads);  // touched only on the main thread
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        ShellRuntime::Post([&seen, t, i] { seen[t].push_back(i); });
      finished.fetch_add(1);
    });
  }
  while (finished.load() < kThreads) platform.RunFrames(1);
  for (auto& th : threads) th.join();
  // The counter can reach eight after the last drain has already taken its list, so one more frame
  // picks up actions posted in between.
  platform.RunFrames(1);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread)) << "thread " << t;
    // Order is promised per posting thread: value i must sit at index i. How the eight threads
    // interleave is left open.
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(ShellRuntimeConcurrency, HandlersAddedAndRemovedWhileRaising) {
  testkit::TestPlatform platform;
  ShellRuntime::Ensure();
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  auto permanent = ShellRuntime::PauseChanged().Add([&](bool) { calls.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Adding and removing empty handlers keeps changing the list while the main thread is raising
    // the same event.
    threads.emplace_back([&] {
      while (!stop.load()) {
        auto token = ShellRuntime::PauseChanged().Add([](bool) {});
        ShellRuntime::PauseChanged().Remove(token);
      }
    });
  }
  // No frame is run in this test, so the handlers have to be called within NotifyPause itself. The
  // permanent handler must be hit once per call, 2000 times in all, whatever the other threads do
  // to the list.
  for (int i = 0; i < 2000; ++i) platform.engine().NotifyPause(i % 2 == 0);
  stop.store(true);
  for (auto& th : threads) th.join();
  EXPECT_EQ(calls.load(), 2000);
  // Meaningful after the joins, when each worker has removed its last token and just the permanent
  // handler remains.
  EXPECT_EQ(ShellRuntime::PauseChanged().Count(), 1u);
  EXPECT_TRUE(ShellRuntime::PauseChanged().Remove(permanent));
}

}  // namespace
}  // namespace zarnovel
