// The sample game's sign-in over the emulator, as a player uses it: a link kept
// across a restart, and the way back to that account after a sign-out.
#include <gtest/gtest.h>

#include <string>

#include "auth/android_auth_bridge.hpp"
#include "auth_env.hpp"
#include "core/boot/game_loader.hpp"
#include "kit/auth_emulator.hpp"
#include "kit/linked_game.hpp"
#include "kit/temp_dir.hpp"
#include "platform/engine.hpp"
#include "platform/file_util.hpp"

namespace zarnovel {
namespace {

using auth::AndroidAuthBridge;
using platform::sim::SimSignInStep;
using testkit::AuthEnv;

// The sample game started in a platform over `data`, and its keys.
class SampleGame {
 public:
  explicit SampleGame(const std::filesystem::path& data)
      : env_({.address = testkit::AuthEmulatorAddress(), .dataFolder = data}) {
    core::GameLoader::EnsureStarted();
  }
  AuthEnv& env() { return env_; }
  std::string UserId() {
    const auto user = env_.platform().engine().auth().CurrentUser();
    return user ? user->userId : "";
  }
  // Types `key` and waits for the game's line that holds `line`.
  bool Type(char key, const std::string& line) {
    env_.platform().console().ClearCaptured();
    env_.platform().engine().system.TypeCharacter(key);
    return WaitFor(line);
  }
  bool WaitFor(const std::string& line) {
    return env_.RunUntil([&] { return env_.platform().console().Contains(line); });
  }

 private:
  testkit::LinkedSampleGame game_{std::filesystem::path(ZARNOVEL_GAME_DIR) / "hot/sample"};
  AuthEnv env_;
};

TEST(SampleGameSignIn, ALinkedAccountStaysAcrossARestartAndCanBeEnteredAgainAfterASignOut) {
  testkit::TempDir data("zv-sample-auth");
  const auto account = testkit::FreshAccount("ornek");
  std::string linked;
  {
    SampleGame game(data.path());
    ASSERT_TRUE(game.WaitFor("[Zarnovel.Game] oturum: misafir"));
    game.env().signIn().Queue(AndroidAuthBridge::GoogleClass, SimSignInStep::Choose(account));
    ASSERT_TRUE(game.Type('g', "[Zarnovel.Game] oturum: Google"));
    linked = game.UserId();
    ASSERT_TRUE(game.env().RunUntil([&] {
      return platform::ReadFile(game.env().userFile()).value_or("").find("google.com") !=
             std::string::npos;
    }));
  }
  SampleGame game(data.path());
  ASSERT_TRUE(game.WaitFor("[Zarnovel.Game] oturum: Google"));
  EXPECT_FALSE(game.env().platform().console().Contains("misafir olarak giriliyor"));
  EXPECT_EQ(game.UserId(), linked);

  // After a sign-out the account belongs to that first user: the refusal says how
  // to get back to it, and that way works.
  ASSERT_TRUE(game.Type('o', "[Zarnovel.Game] oturum: misafir"));
  game.env().signIn().Queue(AndroidAuthBridge::GoogleClass, SimSignInStep::Choose(account));
  ASSERT_TRUE(game.Type('g', "[Zarnovel.Game] bağlanamadı: bu hesap başka bir kullanıcının"));
  EXPECT_TRUE(game.env().platform().console().Contains(
      "(o hesapla girmek için a: bu misafir bırakılır; başka bir hesap için yine g)"));
  game.env().signIn().Queue(AndroidAuthBridge::GoogleClass, SimSignInStep::Choose(account));
  ASSERT_TRUE(game.Type('a', "[Zarnovel.Game] oturum: Google"));
  EXPECT_EQ(game.UserId(), linked);
}

}  // namespace
}  // namespace zarnovel
