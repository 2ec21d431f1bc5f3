/*
 * Checks how Runner drives coroutines. Start runs a routine up to its first wait, and each Tick
 * resumes those whose wait is over. Routines write to a shared Trace, so a test can compare the
 * exact order of steps, nested calls and frame destruction. Time moves only when the test platform
 * runs frames, which makes waits repeatable without sleeping.
 */
#include "zarnovel/routine.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "kit/test_platform.hpp"
#include "zarnovel/task.hpp"

namespace zarnovel {
namespace {

// Records resumption and destruction order of the routines under test.
struct Trace {
  std::vector<std::string> events;
  void Add(std::string e) { events.push_back(std::move(e)); }
};

// Lives as a local inside a coroutine, so its "~name" entry marks the moment that coroutine's
// frame is destroyed.
struct Guard {
  Trace* trace;
  std::string name;
  ~Guard() { trace->Add("~" + name); }
};

class RoutineTest : public ::testing::Test {
 protected:
  testkit::TestPlatform platform;
  Runner runner;
  Trace trace;

  // The platform has to advance before the tick: a NextFrame wait is not over while the frame is
  // still the one it began in.
  void Frame() {
    platform.RunFrames(1);
    runner.Tick();
  }
};

// With n = 2 this logs step0 in Start, step1 after one frame and end after the next. With n = 0 it
// never suspends.
Routine Steps(Trace& t, int n) {
  for (int i = 0; i < n; ++i) {
    t.Add("step" + std::to_string(i));
    co_await NextFrame();
  }
  t.Add("end");
}

TEST_F(RoutineTest, FirstStepRunsInStartThenOneStepPerFrame) {
  auto id = runner.Start(Steps(trace, 2));
  EXPECT_TRUE(runner.Running(id));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"step0"}));
  runner.Tick();  // same frame: a NextFrame wait is not over yet
  EXPECT_EQ(trace.events.size(), 1u);
  Frame();
  EXPECT_EQ(trace.events.back(), "step1");
  Frame();
  EXPECT_EQ(trace.events.back(), "end");
  EXPECT_FALSE(runner.Running(id));
  EXPECT_EQ(runner.Count(), 0u);
}

TEST_F(RoutineTest, RoutineThatNeverWaitsFinishesInsideStart) {
  auto id = runner.Start(Steps(trace, 0));
  // The routine is already over when Start returns, so there is nothing to refer to and the id is
  // empty.
  EXPECT_FALSE(id);
  EXPECT_EQ(trace.events, (std::vector<std::string>{"end"}));
}

Routine Child(Trace& t, bool wait) {
  t.Add("child");
  if (wait) co_await NextFrame();
  t.Add("child-end");
}

Routine Parent(Trace& t, bool childWaits) {
  t.Add("parent");
  co_await Child(t, childWaits);
  t.Add("parent-end");
}

TEST_F(RoutineTest, NestedRoutineContinuesAtOnceWhenItDoesNotWait) {
  runner.Start(Parent(trace, false));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"parent", "child", "child-end", "parent-end"}));
}

TEST_F(RoutineTest, NestedRoutineThatWaitsResumesParentAfterItsEnd) {
  runner.Start(Parent(trace, true));
  EXPECT_EQ(trace.events, (std::vector<std::string>{"parent", "child"}));
  // One frame is enough for both: the child's end resumes the parent within the same tick.
  Frame();
  EXPECT_EQ(trace.events, (std::vector<std::string>{"parent", "child", "child-end", "parent-end"}));
}

Routine Throwing() {
  co_await NextFrame();
  throw std::runtime_error("boom");
}

Routine CatchesChild(Trace& t) {
  try {
    // The exception is thrown a frame later, inside the child, yet comes out of this co_await
    // where the parent can catch it.
    co_await Throwing();
  } catch (const std::exception& e) {
    t.Add(std::string("caught ") + e.what());
  }
}

TEST_F(RoutineTest, NestedFailureReachesTheAwaitingRoutine) {
  runner.Start(CatchesChild(trace));
  Frame();
  EXPECT_EQ(trace.events, (std::vector<std::string>{"caught boom"}));
}

TEST_F(RoutineTest, UnhandledFailureIsReportedOnTheConsoleAndEndsTheRoutine) {
  auto id = runner.Start(Throwing());
  // The throw happens during this tick, and the runner keeps it from reaching the caller.
  Frame();
  EXPECT_FALSE(runner.Running(id));
  EXPECT_TRUE(platform.console().Contains(platform::LogType::Exception, "boom"));
}

Routine Timed(Trace& t, bool realtime, double seconds) {
  if (realtime)
    co_await WaitRealtime(seconds);
  else
    co_await WaitSeconds(seconds);
  t.Add("done");
}

TEST_F(RoutineTest, ScaledWaitFollowsTimeScaleAndRealtimeWaitDoesNot) {
  platform.engine().time.SetTimeScale(0.5);
  Runner other;
  Trace scaled;
  runner.Start(Timed(trace, true, 1.0));
  other.Start(Timed(scaled, false, 1.0));
  for (int i = 0; i < 11; ++i) {  // 1.1 s of real time, 0.55 s of game time
    platform.RunFrames(1, 0.1);
    runner.Tick();
    other.Tick();
  }
  EXPECT_EQ(trace.events, (std::vector<std::string>{"done"}));
  EXPECT_TRUE(scaled.events.empty());
  // Ten more frames add 0.5 s of game time, 1.05 s in all, which passes the 1.0 s wait.
  for (int i = 0; i < 10; ++i) {
    platform.RunFrames(1, 0.1);
    other.Tick();
  }
  EXPECT_EQ(scaled.events, (std::vector<std::string>{"done"}));
}

Routine Holding(Trace& t, std::string name) {
  Guard g{&t, name};
  co_await Child(t, true);
  co_await WaitRealtime(100);
}

TEST_F(RoutineTest, StopDestroysFramesAndReleasesWhatTheyHold) {
  auto id = runner.Start(Holding(trace, "a"));
  // The routine is suspended inside Child here, so stopping has to tear down a nested wait as well
  // as the outer frame that owns the guard.
  runner.Stop(id);
  EXPECT_EQ(trace.events.back(), "~a");
  EXPECT_EQ(runner.Count(), 0u);
}

TEST_F(RoutineTest, DestroyingTheRunnerDestroysEveryRoutine) {
  {
    Runner local;
    local.Start(Holding(trace, "x"));
    local.Start(Holding(trace, "y"));
  }
  EXPECT_NE(std::find(trace.events.begin(), trace.events.end(), "~x"), trace.events.end());
  EXPECT_NE(std::find(trace.events.begin(), trace.events.end(), "~y"), trace.events.end());
}

Routine StopsItself(Runner& r, RoutineId* self, Trace& t) {
  Guard g{&t, "self"};
  co_await NextFrame();
  // Stopping from inside does not cut the routine off here. It runs on to its next co_await, where
  // the frame is destroyed, so "after-stop" is logged and "never" is not.
  r.Stop(*self);
  t.Add("after-stop");
  co_await NextFrame();
  t.Add("never");
}

TEST_F(RoutineTest, RoutineMayStopItself) {
  // Passed by pointer because the id is known only once Start returns. The routine's first
  // NextFrame puts off reading it until then.
  RoutineId id;
  id = runner.Start(StopsItself(runner, &id, trace));
  Frame();
  EXPECT_EQ(trace.events, (std::vector<std::string>{"after-stop", "~self"}));
  Frame();
  EXPECT_EQ(trace.events.size(), 2u);
}

struct Pollable {
  bool done = false;
  bool IsDone() const { return done; }
};

// Holds the pollable by reference, so the object must outlive the wait.
Routine AwaitsPollable(Pollable& p, Trace& t) {
  co_await p;
  t.Add("polled");
}

TEST_F(RoutineTest, AnythingWithIsDoneIsPolledOncePerFrame) {
  Pollable p;
  runner.Start(AwaitsPollable(p, trace));
  Frame();
  EXPECT_TRUE(trace.events.empty());
  p.done = true;
  Frame();
  EXPECT_EQ(trace.events, (std::vector<std::string>{"polled"}));
}

Routine AwaitsTask(Task<int> task, Trace& t) {
  try {
    int v = co_await task;
    t.Add("value " + std::to_string(v));
  } catch (const std::exception& e) {
    t.Add(std::string("error ") + e.what());
  }
}

TEST_F(RoutineTest, AwaitingATaskYieldsItsValueOrItsFailure) {
  TaskCompletionSource<int> ok, bad;
  runner.Start(AwaitsTask(ok.GetTask(), trace));
  runner.Start(AwaitsTask(bad.GetTask(), trace));
  EXPECT_TRUE(ok.TrySetResult(7));
  EXPECT_FALSE(ok.TrySetResult(8));  // the first completion counts
  EXPECT_TRUE(bad.TrySetException(std::runtime_error("no")));
  Frame();
  // Both tasks complete before the same tick, and the routines resume in the order they were
  // started.
  EXPECT_EQ(trace.events, (std::vector<std::string>{"value 7", "error no"}));
}

}  // namespace
}  // namespace zarnovel
