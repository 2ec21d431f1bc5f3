// A kill at every file call of the save that follows a link: the service has the
// guest linked to Google, the file may still say guest. The next start must
// report the user as the service has it, leave no temporary file, and let the
// same Google account sign in as that user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "auth/android_auth_bridge.hpp"
#include "auth_env.hpp"
#include "kit/auth_emulator.hpp"
#include "kit/child_test.hpp"
#include "kit/sanitized.hpp"
#include "kit/temp_dir.hpp"
#include "platform/engine.hpp"
#include "platform/file_util.hpp"

namespace zarnovel {
namespace {

using auth::AndroidAuthBridge;
using platform::sim::SimSignInStep;
using testkit::AuthEnv;
namespace fs = std::filesystem;

platform::sim::SimAccount AccountFromEnv() {
  const auto get = [](const char* name) { return std::string(std::getenv(name)); };
  return {get("ZV_KILL_ACCOUNT_ID"), get("ZV_KILL_ACCOUNT_EMAIL"), "Oyuncu", ""};
}

// The child: links the saved guest to the account it is given and waits until
// the file says so (the shim kills it on the way).
TEST(SavedUserKill, DISABLED_LinkThenSave) {
  AuthEnv env(
      {.address = testkit::AuthEmulatorAddress(), .dataFolder = std::getenv("ZV_KILL_DATA")});
  auto ready = env.service().EnsureInitializedAsync();
  ASSERT_TRUE(env.Await(ready));
  ASSERT_TRUE(env.service().IsGuest());
  env.signIn().Queue(AndroidAuthBridge::GoogleClass, SimSignInStep::Choose(AccountFromEnv()));
  auto link = env.service().LinkGuestAsync(ShellAuthProvider::Google, {});
  ASSERT_TRUE(env.Await(link));
  ASSERT_FALSE(link.IsFaulted()) << testkit::FailureMessage(link);
  ASSERT_TRUE(env.RunUntil([&] {
    return platform::ReadFile(env.userFile()).value_or("").find("google.com") != std::string::npos;
  }));
}

TEST(SavedUserKill, TheNextStartReportsTheLinkWhereverTheSaveWasKilled) {
  if (testkit::kSanitized) GTEST_SKIP() << "the shim cannot come before a sanitizer's runtime";
  int kills = 0;
  int fileSaidGuest = 0;
  for (const bool after : {false, true}) {
    for (int at = 1;; ++at) {
      SCOPED_TRACE(std::string(after ? "after" : "before") + " call " + std::to_string(at));
      ASSERT_LT(at, 50) << "the save never ended without a kill";
      testkit::TempDir data("zv-auth-kill");
      std::string guestId;
      {
        AuthEnv env({.address = testkit::AuthEmulatorAddress(), .dataFolder = data.path()});
        auto guest = env.service().SignInGuestAsync();
        ASSERT_TRUE(env.Await(guest));
        ASSERT_FALSE(guest.IsFaulted()) << testkit::FailureMessage(guest);
        guestId = env.platform().engine().auth().CurrentUser()->userId;
        ASSERT_TRUE(env.RunUntil([&] { return fs::exists(env.userFile()); }));
      }
      const auto account = testkit::FreshAccount("kill");
      testkit::ChildTest child("SavedUserKill.DISABLED_LinkThenSave",
                               {{"LD_PRELOAD", ZV_KILL_AT_CALL},
                                {"ZV_KILL_PATH", platform::desktop::kAuthUserFileName},
                                {"ZV_KILL_AT", std::to_string(at)},
                                {"ZV_KILL_AFTER", after ? "1" : "0"},
                                {"ZV_KILL_DATA", data.path().string()},
                                {"ZV_KILL_ACCOUNT_ID", account.id},
                                {"ZV_KILL_ACCOUNT_EMAIL", account.email}});
      const int status = child.WaitStatus();
      const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
      const auto file = data.path() / platform::desktop::kAuthUserFileName;
      if (killed) {
        ++kills;
        fileSaidGuest +=
            platform::ReadFile(file).value_or("").find("google.com") == std::string::npos;
      }

      AuthEnv next({.address = testkit::AuthEmulatorAddress(), .dataFolder = data.path()});
      auto temp = file;
      temp += ".tmp";
      EXPECT_FALSE(fs::exists(temp));
      auto ready = next.service().EnsureInitializedAsync();
      ASSERT_TRUE(next.Await(ready));
      EXPECT_EQ(next.service().SessionKind(), AuthSessionKind::Google);
      ASSERT_TRUE(next.platform().engine().auth().CurrentUser());
      EXPECT_EQ(next.platform().engine().auth().CurrentUser()->userId, guestId);
      next.signIn().Queue(AndroidAuthBridge::GoogleClass, SimSignInStep::Choose(account));
      auto again = next.service().SignInGoogleAsync();
      ASSERT_TRUE(next.Await(again));
      ASSERT_FALSE(again.IsFaulted()) << testkit::FailureMessage(again);
      EXPECT_EQ(next.platform().engine().auth().CurrentUser()->userId, guestId);
      if (!killed) break;  // every point of this moment has been tried
    }
  }
  EXPECT_GT(kills, 0);
  EXPECT_GT(fileSaidGuest, 0) << "no kill left the file behind the service";
}

}  // namespace
}  // namespace zarnovel
