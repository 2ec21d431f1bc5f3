// The sign-in service against the real authentication emulator.
#include "auth/firebase_auth_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "auth/android_auth_bridge.hpp"
#include "auth_env.hpp"
#include "kit/auth_emulator.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "platform/engine.hpp"
#include "platform/file_util.hpp"
#include "shell/app_config.hpp"

namespace zarnovel {
namespace {

using auth::AndroidAuthBridge;
using platform::sim::SimSignInStep;
using testkit::AuthEnv;
using testkit::FailureMessage;

// The whole message is compared, so the service's text and this one have to change together.
constexpr const char* kNotGuest = "Hesap bağlama yalnız misafir oturumunda yapılabilir";

// A service on a fresh platform for each test, with a counter of user changes that runs from
// before the first sign-in.
class SignInTest : public ::testing::Test {
 protected:
  explicit SignInTest(std::filesystem::path data = {})
      : env_({.address = testkit::AuthEmulatorAddress(), .dataFolder = std::move(data)}) {
    auth().AddUserChanged([this] { ++changes_; });
  }
  auth::FirebaseAuthService& auth() { return env_.service(); }

  // For tasks that should succeed: Result() throws the failure of one that did not, which ends the
  // test. The wait is checked with EXPECT because ASSERT cannot be used in a function that returns
  // a value.
  template <class T>
  T Get(const Task<T>& task) {
    EXPECT_TRUE(env_.Await(task)) << "the task did not end";
    return task.Result();
  }
  // Reads the user from the backend below the service. It dereferences the current user, so call
  // it only while somebody is signed in.
  std::string UserId() { return env_.platform().engine().auth().CurrentUser()->userId; }
  void QueueGoogle(platform::sim::SimAccount account) {
    env_.signIn().Queue(AndroidAuthBridge::GoogleClass, SimSignInStep::Choose(std::move(account)));
  }

  AuthEnv env_;
  int changes_ = 0;
};

TEST_F(SignInTest, GuestTwiceRaisesUserChangedOnce) {
  // With nobody signed in the two answers differ: IsGuest() is false, while SessionKind() falls
  // back to Guest.
  EXPECT_FALSE(auth().IsGuest());
  EXPECT_EQ(auth().SessionKind(), AuthSessionKind::Guest);
  EXPECT_EQ(auth().CurrentPhotoUrl(), "");

  const std::string first = Get(auth().SignInGuestAsync());
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(auth().IsReady());
  EXPECT_TRUE(auth().IsGuest());
  const std::string userId = UserId();
  // The second call finds the guest session and keeps it: same user id, and the counter stays at
  // 1.
  Get(auth().SignInGuestAsync());
  EXPECT_EQ(UserId(), userId);
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(auth().SessionKind(), AuthSessionKind::Guest);
  EXPECT_EQ(env_.platform().console().Captured().front().message, "[Firebase] Hazır.");
}

TEST_F(SignInTest, GoogleAfterGuestReplacesTheSessionAndGuestReplacesGoogle) {
  Get(auth().SignInGuestAsync());
  const std::string guest = UserId();
  auto account = testkit::FreshAccount("yer");
  QueueGoogle(account);
  EXPECT_FALSE(Get(auth().SignInGoogleAsync()).empty());
  // A plain Google sign-in does not carry the guest over; keeping the id takes LinkGuestAsync.
  EXPECT_NE(UserId(), guest);
  EXPECT_FALSE(auth().IsGuest());
  EXPECT_EQ(auth().SessionKind(), AuthSessionKind::Google);
  EXPECT_EQ(auth().CurrentPhotoUrl(), account.photoUrl);
  const std::string google = UserId();

  Get(auth().SignInGuestAsync());
  EXPECT_TRUE(auth().IsGuest());
  EXPECT_NE(UserId(), google);
  // Guest, Google and guest again: three sessions, three changes.
  EXPECT_EQ(changes_, 3);
}

TEST_F(SignInTest, LinkingKeepsTheGuestsIdAndCallsOnLinkedBeforeUserChanged) {
  Get(auth().SignInGuestAsync());
  const std::string guest = UserId();
  QueueGoogle(testkit::FreshAccount("bag"));
  std::vector<std::string> order;
  // Added after the guest sign-in, so the list holds just the events of the link.
  auth().AddUserChanged([&] { order.push_back("changed"); });
  const std::string token =
      Get(auth().LinkGuestAsync(ShellAuthProvider::Google, [&] { order.push_back("linked"); }));
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(UserId(), guest);
  EXPECT_EQ(auth().SessionKind(), AuthSessionKind::Google);
  EXPECT_EQ(order, (std::vector<std::string>{"linked", "changed"}));
  EXPECT_FALSE(AndroidAuthBridge::HasActiveListener());
}

TEST_F(SignInTest, LinkingToAnAccountOfAnotherUserFailsAsInUse) {
  auto taken = testkit::FreshAccount("dolu");
  QueueGoogle(taken);
  // This first sign-in makes the account belong to a user. The guest session that follows is a
  // different user, so linking the same account has to be refused.
  Get(auth().SignInGoogleAsync());
  Get(auth().SignInGuestAsync());
  const std::string guest = UserId();
  QueueGoogle(taken);
  bool linked = false;
  auto task = auth().LinkGuestAsync(ShellAuthProvider::Google, [&] { linked = true; });
  ASSERT_TRUE(env_.Await(task));
  ASSERT_TRUE(task.IsFaulted());
  try {
    std::rethrow_exception(task.Error());
  } catch (const AuthLinkAlreadyInUseException& e) {
    EXPECT_EQ(e.ProviderId(), "google");
    EXPECT_STREQ(e.what(), "Bu hesap zaten kullanılıyor.");
  }
  // A refused link must leave no trace: the callback did not run, and the guest session keeps its
  // id.
  EXPECT_FALSE(linked);
  EXPECT_TRUE(auth().IsGuest());
  EXPECT_EQ(UserId(), guest);
}

TEST_F(SignInTest, LinkingOutsideAGuestSessionFailsBeforeAnyNativeFlow) {
  QueueGoogle(testkit::FreshAccount("g"));
  Get(auth().SignInGoogleAsync());
  // Counted after the Google sign-in, so an equal count at the end shows that neither provider
  // opened a native flow.
  const auto calls = env_.signIn().Calls().size();
  for (auto provider : {ShellAuthProvider::Google, ShellAuthProvider::PlayGames}) {
    auto task = auth().LinkGuestAsync(provider, {});
    ASSERT_TRUE(env_.Await(task));
    EXPECT_EQ(FailureMessage(task), kNotGuest);
  }
  EXPECT_EQ(env_.signIn().Calls().size(), calls);
  // The refusal reaches the caller through the task alone and is not kept as the last error.
  EXPECT_FALSE(auth().LastError().has_value());
}

// The emulator's tokens differ only by their issue time, in whole seconds.
void WaitForTheNextSecond(AuthEnv& env) {
  const auto now = [] { return std::time(nullptr); };
  const auto start = now();
  // Running frames instead of sleeping keeps the platform alive during the wait. The second
  // changes within about one second, well inside the default limit of 20.
  env.RunUntil([&] { return now() != start; });
}

TEST_F(SignInTest, ForcedRefreshGivesANewTokenForTheSameUser) {
  const std::string first = Get(auth().SignInGuestAsync());
  // Without force the token at hand is returned as it is.
  const auto again = Get(auth().GetIdTokenAsync(false));
  EXPECT_EQ(again, first);
  // A refresh within the same second could give an equal token, and the comparison below would
  // fail although the refresh worked.
  WaitForTheNextSecond(env_);
  const auto fresh = Get(auth().GetIdTokenAsync(true));
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(*fresh, first);
  EXPECT_TRUE(auth().IsGuest());
}

TEST_F(SignInTest, PlayGamesSignInAndItsConfiguration) {
  env_.signIn().Queue(AndroidAuthBridge::PlayGamesClass,
                      SimSignInStep::Choose(testkit::FreshAccount("pg")));
  EXPECT_FALSE(Get(auth().SignInPlayGamesAsync()).empty());
  EXPECT_EQ(auth().SessionKind(), AuthSessionKind::PlayGames);
  // The bridge must be given the client id from the app's configuration.
  EXPECT_EQ(env_.signIn().Calls().back().webClientId,
            std::optional<std::string>(AppConfig::GoogleWebClientId));
}

TEST_F(SignInTest, NativeFailuresAreMappedIntoLastError) {
  const struct {
    SimSignInStep step;
    std::string message;
  } cases[] = {
      {SimSignInStep::Cancel(), "Giriş iptal edildi."},
      {SimSignInStep::Error("com.google.android.gms.common.api.ApiException: 10: "),
       "Google yapılandırması hatalı (SHA-1 veya OAuth). Firebase Project Settings'i kontrol "
       "edin."},
      {SimSignInStep::Error("  Something odd  "), "Something odd"},
  };
  // Each row must replace the LastError of the row before. No row signs anybody in, so the change
  // counter stays at 0.
  for (const auto& c : cases) {
    env_.signIn().Queue(AndroidAuthBridge::GoogleClass, c.step);
    auto task = auth().SignInGoogleAsync();
    ASSERT_TRUE(env_.Await(task));
    EXPECT_EQ(FailureMessage(task), c.message);
    EXPECT_EQ(auth().LastError(), c.message);
  }
  EXPECT_EQ(changes_, 0);
}

TEST_F(SignInTest, SignOutSocialSignsOutOnlyNonGuests) {
  Get(auth().SignInGuestAsync());
  // A guest is left alone: still signed in, and the counter stays at 1.
  auth().SignOutSocial();
  EXPECT_TRUE(auth().IsGuest());
  EXPECT_EQ(changes_, 1);
  QueueGoogle(testkit::FreshAccount("cik"));
  Get(auth().SignInGoogleAsync());
  auth().SignOutSocial();
  // One change for the guest, one for Google and one for the sign-out.
  EXPECT_EQ(changes_, 3);
  // Signed out means no guest either, although SessionKind() reads Guest again, as it did before
  // the first sign-in. With no user there is no token to hand out.
  EXPECT_FALSE(auth().IsGuest());
  EXPECT_EQ(auth().SessionKind(), AuthSessionKind::Guest);
  EXPECT_EQ(Get(auth().GetIdTokenAsync()), std::nullopt);
  // The file follows on the writer's thread.
  EXPECT_TRUE(env_.RunUntil([&] { return !std::filesystem::exists(env_.userFile()); }));
}

TEST(SignInRestart, TheNextStartFindsTheSameUserInAnOwnerOnlyFile) {
  testkit::TempDir data("zv-auth-data");
  std::string userId;
  {
    // This block destroys the first platform before the second one opens the same data folder, as
    // a restart of the app would.
    AuthEnv env({.address = testkit::AuthEmulatorAddress(), .dataFolder = data.path()});
    auto task = env.service().SignInGuestAsync();
    ASSERT_TRUE(env.Await(task));
    ASSERT_FALSE(task.IsFaulted());
    userId = env.platform().engine().auth().CurrentUser()->userId;
    // Saving happens on another thread, so the file has to exist before its mode is read and the
    // platform goes away.
    ASSERT_TRUE(env.RunUntil([&] { return std::filesystem::exists(env.userFile()); }));
    struct stat st {};
    ASSERT_EQ(::stat(env.userFile().c_str(), &st), 0);
    // The mask keeps the permission bits: 0600 lets the owner read and write and gives group and
    // others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  AuthEnv again({.address = testkit::AuthEmulatorAddress(), .dataFolder = data.path()});
  int changes = 0;
  // Registered before the sign-in, so a newly made guest would be counted.
  again.service().AddUserChanged([&] { ++changes; });
  auto task = again.service().SignInGuestAsync();
  ASSERT_TRUE(again.Await(task));
  ASSERT_FALSE(task.IsFaulted()) << FailureMessage(task);
  EXPECT_EQ(again.platform().engine().auth().CurrentUser()->userId, userId);
  EXPECT_EQ(changes, 0);  // the kept guest is reused
}

TEST(SignInRestart, ATokenNearItsExpiryIsRefreshedBeforeItIsHandedOut) {
  // Firebase ID tokens last one hour, 3600 seconds. With a margin of 7200 even a new token is
  // inside it, so GetIdTokenAsync(false) has to refresh.
  AuthEnv env({.address = testkit::AuthEmulatorAddress(), .refreshMarginSeconds = 7200});
  auto first = env.service().SignInGuestAsync();
  ASSERT_TRUE(env.Await(first));
  WaitForTheNextSecond(env);
  auto next = env.service().GetIdTokenAsync(false);
  ASSERT_TRUE(env.Await(next));
  ASSERT_TRUE(next.Result().has_value());
  EXPECT_NE(*next.Result(), first.Result());  // every token counts as about to expire here
}

}  // namespace
}  // namespace zarnovel
