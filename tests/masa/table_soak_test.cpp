// Many table calls in a row, and the service's thread busy while the game joins and leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "masa/android_voip_audio.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"
#include "shell/shell_runtime.hpp"
#include "table_fixture.hpp"

namespace zarnovel::masa::test {
namespace {

// Frames of 0.1 s: the settling waits of a call are real time, so a call takes a few
// dozen frames however long the frames are.
constexpr double kDt = 0.1;

TEST_F(TableTest, TwoHundredTableCallsLeaveNothingBehind) {
  ShellRuntime::Ensure();
  const auto audioBefore = tp_.android().Audio();
  const std::size_t objectsBefore = tp_.engine().world.objectCount();
  for (int call = 0; call < 200; ++call) {
    SCOPED_TRACE(call);
    const bool leaveWhileConnecting = call % 5 == 4;
    service_.FailAudioSetup(call % 3 == 2 ? std::optional<std::string>("adm yok") : std::nullopt);
    ASSERT_TRUE(Run(bridge_->PrepareAudio(), 200, kDt));
    if (leaveWhileConnecting) {
      service_.HoldConnects(true);
      auto result = LiveKitConnectResult::Ok;
      const auto id = host_->runner.Start(
          bridge_->Connect(kUrl, Token("ayse"), [&](LiveKitConnectResult r) { result = r; }));
      tp_.RunFrames(1, kDt);
      bridge_->Disconnect();
      service_.HoldConnects(false);
      ASSERT_TRUE(Drive([&] { return !host_->runner.Running(id); }, 200, kDt));
      EXPECT_EQ(result, LiveKitConnectResult::Superseded);
      ASSERT_TRUE(Drive([&] { return service_.LiveObjects().audioDevices == 0; }, 200, kDt));
      continue;
    }
    ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
    auto mic = LiveKitMicResult::NoDevice;
    ASSERT_TRUE(Run(bridge_->PublishMicrophone([&](LiveKitMicResult r) { mic = r; }), 200, kDt));
    ASSERT_EQ(mic, LiveKitMicResult::Ok);
    // Every other call shows the camera, switches it (to a camera that is not
    // there on every fourth) and watches the bot's.
    const bool camera = call % 2 == 0;
    host_->watching = {};
    if (camera) {
      host_->watching = {"bot"};
      bool ok = false;
      ASSERT_TRUE(
          Run(bridge_->PublishCamera("Sim Front Camera", [&](bool r) { ok = r; }), 200, kDt));
      ASSERT_TRUE(ok);
      const char* next = call % 4 == 0 ? "Sim Back Camera" : "Kamera 9";
      ASSERT_TRUE(Run(bridge_->SwitchCamera(next, [&](bool r) { ok = r; }), 200, kDt));
      EXPECT_EQ(ok, call % 4 == 0);
    }
    service_.AddBot(kUrl, kRoom, "bot");
    service_.BotPublishVoice(kUrl, kRoom, "bot");
    if (camera) service_.BotPublishCamera(kUrl, kRoom, "bot", {"Sim Camera", 16, 12, 240, 100000});
    service_.SetSpeakers(kUrl, kRoom, {"bot"});
    Settle();
    service_.BotLeave(kUrl, kRoom, "bot");
    Settle();
    bridge_->StopCamera();
    bridge_->Disconnect();
    bridge_->ClearRemoteMedia();
    Settle();
  }
  ASSERT_TRUE(tp_.java().WaitJavaThreadIdle());
  Settle();
  // The picture thread may hold a dropped picture for the moment it draws.
  DriveWall([&] { return service_.LiveObjects().textures == 0; }, 10);
  const auto live = service_.LiveObjects();
  EXPECT_EQ(live.rooms, 0);
  EXPECT_EQ(live.audioDevices, 0);
  EXPECT_EQ(live.sources, 0);
  EXPECT_EQ(live.streams, 0);
  EXPECT_EQ(live.recordings, 0);
  EXPECT_EQ(live.cameras, 0);
  EXPECT_EQ(live.videoSources, 0);
  EXPECT_EQ(live.videoStreams, 0);
  EXPECT_EQ(live.textures, 0);
  EXPECT_EQ(host_->runner.Count(), 0u);
  EXPECT_EQ(bridge_->LocalCameraTexture(), nullptr);
  EXPECT_EQ(tp_.java().LiveReferences(), 0u);
  EXPECT_EQ(tp_.engine().world.objectCount(), objectsBefore);
  EXPECT_EQ(Object("LiveKitEngineMicrophone"), nullptr);
  EXPECT_EQ(Object("LiveKitRemoteAudio_bot"), nullptr);
  EXPECT_FALSE(AndroidVoipAudio::IsActive());
  const auto audio = tp_.android().Audio();
  EXPECT_EQ(audio.mode, audioBefore.mode);
  EXPECT_EQ(audio.speakerphoneOn, audioBefore.speakerphoneOn);
  EXPECT_EQ(audio.volume, audioBefore.volume);
  EXPECT_TRUE(service_.Participants(kUrl, kRoom).empty());
}

using TableConcurrencyTest = TableTest;

TEST_F(TableConcurrencyTest, ServiceEventsWhileTheGameJoinsAndLeaves) {
  std::atomic<bool> stop{false};
  // Another player's table life, driven from a thread of the test: bots come and go,
  // publish, speak and leave while the service delivers their events.
  std::thread server([&] {
    int n = 0;
    while (!stop) {
      const std::string bot = "bot" + std::to_string(n++ % 4);
      service_.AddBot(kUrl, kRoom, bot);
      service_.BotPublishVoice(kUrl, kRoom, bot);
      service_.SetSpeakers(kUrl, kRoom, {bot, "ayse"});
      service_.BotUnpublishVoice(kUrl, kRoom, bot);
      service_.BotLeave(kUrl, kRoom, bot);
      service_.Reconnect(kUrl, kRoom, "ayse", 0);
      std::this_thread::yield();
    }
  });
  int heard = 0;
  bridge_->AddRemoteAudioAvailable([&](const std::string&) { ++heard; });
  bridge_->AddSpeakersChanged([&](const std::vector<std::string>&) { ++heard; });
  for (int i = 0; i < 30; ++i) {
    auto result = LiveKitConnectResult::Error;
    const auto id = host_->runner.Start(
        bridge_->Connect(kUrl, Token("ayse"), [&](LiveKitConnectResult r) { result = r; }));
    for (int f = 0; f < 5 && host_->runner.Running(id); ++f) tp_.RunFrames(1);
    if (i % 3 == 0) {
      bridge_->Disconnect();  // possibly while connecting
      continue;
    }
    // The service is never idle here: frames run on a wall-clock bound instead.
    const auto framesUntil = [&](const std::function<bool()>& done) {
      for (int f = 0; f < 2000 && !done(); ++f) {
        tp_.RunFrames(1);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      return done();
    };
    ASSERT_TRUE(framesUntil([&] { return !host_->runner.Running(id); }));
    EXPECT_EQ(result, LiveKitConnectResult::Ok);
    const int before = heard;
    framesUntil([&] { return heard > before; });
    // Handlers added and removed while the service's thread raises events.
    const auto token = bridge_->AddParticipantLeft([](const std::string&) {});
    bridge_->RemoveParticipantLeft(token);
    bridge_->Disconnect();
  }
  stop = true;
  server.join();
  ASSERT_TRUE(Drive([&] { return service_.LiveObjects().rooms == 0; }));
  EXPECT_GT(heard, 0);
}

}  // namespace
}  // namespace zarnovel::masa::test
