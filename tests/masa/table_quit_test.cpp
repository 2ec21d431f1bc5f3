// Quitting the real desktop host while its game sits at a table, for each thing a
// game may do with its room bridges when it is stopped, each variant a game module
// of its own built against the public contract; and a player the room dropped
// that stops its camera and leaves.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "kit/child_process.hpp"
#include "kit/temp_dir.hpp"
#include "platform/sim/room_token.hpp"

namespace zarnovel::masa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif

constexpr const char* kApiKey = "quitkey";
constexpr const char* kApiSecret = "quit-test-secret-0123456789";
constexpr const char* kSeated = "[MasaTest] masada: mikrofon açık, kamera açık";
// A bot's voice subscribed: on the engine-audio path it plays through a scene object.
constexpr const char* kHeard = "[MasaTest] ses: Bot-";

// q quits the host in order: it ends soon, by itself, with exit code 0.
void ExpectQuitInOrder(testkit::ChildProcess& host) {
  host.Type("q");
  const auto status = host.Wait(std::chrono::seconds(30 * kSlowdown));
  ASSERT_TRUE(status) << "the host did not end after q:\n" << host.Output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << ":\n"
                                                               << host.Output();
  EXPECT_EQ(host.Output().find("runtime error"), std::string::npos) << host.Output();
}

struct Variant {
  const char* module;        // game/<module>, laid out as game/hot/<module>
  const char* reached;       // the line after which the app is quit
  bool engineAudio = false;  // the table on the engine-audio path: scene objects per voice
  std::string Name() const { return std::string(module) + (engineAudio ? "_engine_audio" : ""); }
};
void PrintTo(const Variant& v, std::ostream* os) {
  *os << v.Name();
}

class TableQuitTest : public ::testing::TestWithParam<Variant> {
 protected:
  // The sample app with this variant as its embedded build.
  void SetUp() override {
    fs::copy(ZV_SAMPLE_APP_DIR, app_.path(), fs::copy_options::recursive);
    fs::remove_all(app_.path() / "streaming/hot");
    fs::copy(fs::path(ZARNOVEL_GAME_DIR) / "hot" / GetParam().module, app_.path() / "streaming/hot",
             fs::copy_options::recursive);
    // The room the app is configured with, for the player the token names.
    const auto token = platform::sim::MintRoomToken(
        platform::sim::RoomJoinClaims(kApiKey, "oyuncu-1", "11111111-1111-1111-1111-111111111111",
                                      platform::sim::UnixNow()),
        kApiSecret);
    ::setenv("ZV_TEST_ROOM_TOKEN", token.c_str(), 1);
    if (GetParam().engineAudio) ::setenv("ZARNOVEL_ROOM_NO_PLATFORM_AUDIO", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("ZV_TEST_ROOM_TOKEN");
    ::unsetenv("ZARNOVEL_ROOM_NO_PLATFORM_AUDIO");
  }

  testkit::TempDir app_{"zv-quit-app"};
  testkit::TempDir data_{"zv-quit-data"};
};

TEST_P(TableQuitTest, TheAppQuitsInOrderWhateverTheGameDoesWithItsBridges) {
  testkit::ChildProcess host(
      {std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-host", "--app", app_.path().string(), "--data",
       data_.path().string(), "--seconds", "120", "--plain", "--no-auth", "--room-api-key", kApiKey,
       "--room-api-secret", kApiSecret},
      data_.path() / "host.log");
  const auto shows = [&](const std::string& part) {
    return testkit::WaitUntil([&] { return host.Output().find(part) != std::string::npos; },
                              std::chrono::seconds(40 * kSlowdown));
  };
  ASSERT_TRUE(shows(kSeated)) << host.Output();
  ASSERT_TRUE(shows(GetParam().reached)) << host.Output();
  ExpectQuitInOrder(host);
  EXPECT_NE(host.Output().find("[MasaTest] durdu"), std::string::npos) << host.Output();
}

// The sample game at a table, its camera switched (c) and the table left (x) while
// the switch's publication is in flight, and two switches within one frame or two
// before leaving: the host stays up, answers q and ends in order.
TEST(TableOnTheHost, CameraSwitchesRacingALeaveNeitherCrashNorHangTheHost) {
  testkit::TempDir app("zv-race-app");
  testkit::TempDir data("zv-race-data");
  fs::copy(ZV_SAMPLE_APP_DIR, app.path(), fs::copy_options::recursive);
  testkit::ChildProcess host(
      {std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-host", "--app", app.path().string(), "--data",
       data.path().string(), "--seconds", "180", "--plain", "--no-auth"},
      data.path() / "host.log");
  std::size_t seen = 0;
  // Waits for the next `part` after what was already seen.
  const auto next = [&](const std::string& part) {
    return testkit::WaitUntil(
        [&] {
          const auto at = host.Output().find(part, seen);
          if (at == std::string::npos) return false;
          seen = at + part.size();
          return true;
        },
        std::chrono::seconds(40 * kSlowdown));
  };
  ASSERT_TRUE(next("[Masa] t: masaya katıl")) << host.Output();
  // The room service publishes after 0.1 s: the leaves come before, at and after it.
  for (const int ms : {0, 60, 95, 105, 110, 125, 160}) {
    SCOPED_TRACE(ms);
    host.Type("t");
    ASSERT_TRUE(next("[Masa] kamera açık: ")) << host.Output();
    host.Type("c");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    host.Type("x");
    ASSERT_TRUE(next("[Masa] masadan çıkıldı")) << host.Output();
  }
  host.Type("t");
  ASSERT_TRUE(next("[Masa] kamera açık: ")) << host.Output();
  host.Type("cc");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  host.Type("c");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  host.Type("x");
  ASSERT_TRUE(next("[Masa] masadan çıkıldı")) << host.Output();
  ExpectQuitInOrder(host);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, TableQuitTest,
    ::testing::Values(Variant{"table_quit_leave", kSeated},
                      Variant{"table_quit_disconnect", kSeated},
                      Variant{"table_quit_drop", kSeated}, Variant{"table_quit_keep", kSeated},
                      Variant{"table_dropped", "[MasaTest] düşen oyuncu çıktı"},
                      Variant{"table_quit_leave", kHeard, true},
                      Variant{"table_quit_drop", kHeard, true}),
    [](const auto& variant) { return variant.param.Name(); });

}  // namespace
}  // namespace zarnovel::masa::test
