/*
 * Drives the Android sign-in bridge against a simulated Java side, where each queued step decides
 * how the next native flow of a class ends. A call returns a task at once, the Java flow answers
 * through a listener, and the task completes while the test runs frames. The tests follow two
 * things that outlive a single call: the shared slot for the active listener, and the count of
 * live Java references, which has to return to its starting value.
 */
#include "auth/android_auth_bridge.hpp"

#include <gtest/gtest.h>

#include "auth/auth_errors.hpp"
#include "kit/test_platform.hpp"
#include "platform/java.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"
#include "platform/sim/sim_sign_in.hpp"

namespace zarnovel::auth {
namespace {

using platform::sim::SimSignInStep;
using Bridge = AndroidAuthBridge;

class AndroidAuthBridgeTest : public ::testing::Test {
 protected:
  AndroidAuthBridgeTest() : signIn_(platform_.java()) {
    // signIn_ is already built here, so references it took belong to the baseline and are not
    // mistaken for a leak of the bridge.
    baseline_ = platform_.java().LiveReferences();
  }
  template <class T>
  bool Finish(const Task<T>& task) {
    return platform_.RunUntilRealtime([&] { return task.IsDone(); });
  }
  // Result() throws the task's failure, whose text is returned. A success gives "(no failure)", so
  // a wrong expectation reads clearly in the log.
  static std::string Message(const Task<std::string>& task) {
    try {
      task.Result();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no failure)";
  }

  testkit::TestPlatform platform_;
  platform::sim::SimSignIn signIn_;
  std::size_t baseline_ = 0;
};

TEST_F(AndroidAuthBridgeTest, AGoogleTokenComesBackOnTheMainThread) {
  auto task = Bridge::SignInWithGoogleAsync("web-id");
  EXPECT_TRUE(Bridge::HasActiveListener());
  ASSERT_TRUE(Finish(task));
  EXPECT_FALSE(task.Result().empty());
  EXPECT_FALSE(Bridge::HasActiveListener());
  ASSERT_EQ(signIn_.Calls().size(), 1u);
  EXPECT_EQ(signIn_.Calls()[0].bridgeClass, Bridge::GoogleClass);
  EXPECT_EQ(signIn_.Calls()[0].webClientId, std::optional<std::string>("web-id"));
  EXPECT_TRUE(signIn_.Calls()[0].hadActivity);
  EXPECT_EQ(platform_.java().LiveReferences(), baseline_);
}

TEST_F(AndroidAuthBridgeTest, ANullWebClientIdReachesJavaAsEmpty) {
  auto task = Bridge::SignInWithPlayGamesAsync(std::nullopt);
  ASSERT_TRUE(Finish(task));
  EXPECT_EQ(signIn_.Calls().at(0).bridgeClass, Bridge::PlayGamesClass);
  // An optional holding "" differs from an empty optional: Java received a string, not null.
  EXPECT_EQ(signIn_.Calls().at(0).webClientId, std::optional<std::string>(""));
  // The app's flow reports its own configuration error for it, mapped for the user.
  EXPECT_EQ(Message(task),
            "Google yapılandırması hatalı (SHA-1 veya OAuth). Firebase Project Settings'i kontrol "
            "edin.");
}

TEST_F(AndroidAuthBridgeTest, NativeErrorsAreMappedAndALateSuccessChangesNothing) {
  signIn_.Queue(Bridge::GoogleClass, SimSignInStep::Cancel());
  // Steps are used in the order they were queued. This one reports an error and then a success for
  // the same flow.
  signIn_.Queue(Bridge::GoogleClass,
                {SimSignInStep::Kind::ErrorThenChoose, {"x", "x@example.com", "X", ""}, "boom"});
  auto cancelled = Bridge::SignInWithGoogleAsync("id");
  ASSERT_TRUE(Finish(cancelled));
  EXPECT_EQ(Message(cancelled), "Giriş iptal edildi.");
  auto twice = Bridge::SignInWithGoogleAsync("id");
  ASSERT_TRUE(Finish(twice));
  // The Java thread has to finish first and the frames have to run after it. Otherwise the late
  // success might not have arrived yet, and the checks below would pass too early.
  ASSERT_TRUE(platform_.java().WaitJavaThreadIdle());
  platform_.RunFrames(3);
  EXPECT_TRUE(twice.IsFaulted());
  EXPECT_EQ(Message(twice), "boom");
  // A failure of another type would leave this try uncaught and fail the test.
  try {
    twice.Result();
  } catch (const InvalidOperationError&) {
    SUCCEED();
  }
  EXPECT_FALSE(Bridge::HasActiveListener());
}

TEST_F(AndroidAuthBridgeTest, TwoCallsBackToBackEachCompleteThroughTheirOwnListener) {
  signIn_.Queue(Bridge::GoogleClass, SimSignInStep::Choose({"a", "a@example.com", "A", ""}));
  signIn_.Queue(Bridge::GoogleClass, SimSignInStep::Choose({"b", "b@example.com", "B", ""}));
  auto first = Bridge::SignInWithGoogleAsync("id");
  // Started while the first flow is still open, so it takes over the shared slot. The first flow
  // must still answer its own task, and the different accounts would show a mix-up.
  auto second = Bridge::SignInWithGoogleAsync("id");
  ASSERT_TRUE(Finish(first));
  EXPECT_FALSE(Bridge::HasActiveListener());  // the first completion cleared the shared slot
  ASSERT_TRUE(Finish(second));
  EXPECT_NE(first.Result(), second.Result());
  EXPECT_EQ(platform_.java().LiveReferences(), baseline_);
}

TEST_F(AndroidAuthBridgeTest, AFlowThatNeverCallsBackLeavesThePendingTaskAndItsListener) {
  signIn_.Queue(Bridge::GoogleClass, SimSignInStep::Never());
  auto task = Bridge::SignInWithGoogleAsync("id");
  // Thirty frames and an idle Java thread rule out that an answer is merely on its way.
  platform_.RunFrames(30);
  ASSERT_TRUE(platform_.java().WaitJavaThreadIdle());
  EXPECT_FALSE(task.IsDone());
  EXPECT_TRUE(Bridge::HasActiveListener());
  EXPECT_EQ(signIn_.HeldListeners(), 1u);
  EXPECT_EQ(platform_.java().LiveReferences(), baseline_);  // C++ holds none of it
}

TEST_F(AndroidAuthBridgeTest, FailuresReachingJavaPassUnchanged) {
  // Removes the Google class alone; the Play Games call further down still finds its own.
  platform_.java().RemoveClass(Bridge::GoogleClass);
  auto missing = Bridge::SignInWithGoogleAsync("id");
  ASSERT_TRUE(missing.IsFaulted());  // failed at once
  EXPECT_FALSE(Bridge::HasActiveListener());
  try {
    missing.Result();
  } catch (const platform::JavaException& e) {
    EXPECT_EQ(e.javaClass(), "java.lang.ClassNotFoundException");
  }
  // A missing activity does not stop the call in C++. It reaches the Java side, which records that
  // it had none.
  platform_.android().SetActivityPresent(false);
  auto noActivity = Bridge::SignInWithPlayGamesAsync("id");
  ASSERT_TRUE(Finish(noActivity));
  EXPECT_FALSE(signIn_.Calls().back().hadActivity);
  EXPECT_EQ(platform_.java().LiveReferences(), baseline_);
}

}  // namespace
}  // namespace zarnovel::auth
