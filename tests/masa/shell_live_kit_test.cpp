/*
 * Checks the room and voice-call services that the shell hands to the game, first as part of the
 * full service set and then with no room platform installed. Both tests build a small host, create
 * a bridge from it and look at results, console lines and the simulated phone's audio state.
 */
#include "masa/shell_live_kit.hpp"

#include <gtest/gtest.h>

#include "kit/test_platform.hpp"
#include "masa/android_voip_audio.hpp"
#include "platform/sim/sim_android.hpp"
#include "services/shell_services.hpp"

namespace zarnovel::masa {
namespace {

TEST(ShellLiveKit, TheBuildOffersRoomsAndTheVoiceCallRoute) {
  testkit::TestPlatform tp;
  ShellServices services(DefaultServiceParts());
  EXPECT_TRUE(services.Has("livekit"));
  EXPECT_TRUE(services.Has("audio.voip"));
  ASSERT_NE(services.LiveKit(), nullptr);
  ASSERT_NE(services.AudioDevice(), nullptr);
  // The marker is found inside a longer message, not only as the whole text.
  EXPECT_TRUE(services.LiveKit()->IsNonFatalStartRecordingError("x INIT_RECORDING FAILED"));

  class Host final : public ILiveKitBridgeHost {
   public:
    zarnovel::Runner& Runner() override { return runner; }
    bool IsMicrophoneEnabled() const override { return true; }
    bool IsWatchingVideo(const std::string&) const override { return false; }
    bool ShouldPlayRemoteAudio(const std::string&) const override { return true; }
    float RemoteAudioGain() const override { return 1; }
    zarnovel::Runner runner;
  };
  auto host = std::make_shared<Host>();
  auto a = services.LiveKit()->Create(host);
  // The same host twice must still give two separate bridges.
  auto b = services.LiveKit()->Create(host);
  EXPECT_NE(a, b);
  EXPECT_FALSE(a->HasRoom());

  auto& device = *services.AudioDevice();
  EXPECT_FALSE(device.IsCommunicationMode());
  EXPECT_EQ(device.Output(), LiveKitAudioOutput::Speaker);
  // Enter comes before the output is chosen; the checks below expect both the call mode and the
  // earpiece.
  AndroidVoipAudio::Enter();
  device.SetOutput(LiveKitAudioOutput::Earpiece);
  EXPECT_TRUE(device.IsCommunicationMode());
  EXPECT_EQ(device.Output(), LiveKitAudioOutput::Earpiece);
  EXPECT_FALSE(tp.android().Audio().speakerphoneOn);
  // The bridge has no room here, yet its output choice must reach the same phone audio state that
  // the device changed.
  a->SetAudioOutput(LiveKitAudioOutput::Speaker);
  EXPECT_TRUE(tp.android().Audio().speakerphoneOn);
}

// Without a room platform (a host that offers none) every operation ends in a result.
TEST(ShellLiveKit, WithoutARoomPlatformOperationsFailAsResults) {
  testkit::TestPlatform tp;
  class Host final : public ILiveKitBridgeHost {
   public:
    zarnovel::Runner& Runner() override { return runner; }
    bool IsMicrophoneEnabled() const override { return true; }
    bool IsWatchingVideo(const std::string&) const override { return false; }
    bool ShouldPlayRemoteAudio(const std::string&) const override { return true; }
    float RemoteAudioGain() const override { return 1; }
    zarnovel::Runner runner;
  };
  auto host = std::make_shared<Host>();
  // No room platform is installed in this test, so there is nothing to build a room with.
  auto bridge = MakeShellLiveKit()->Create(host);
  // Starts as Ok, so the Error below can only come from the callback. No frame is run after Start,
  // so the routine must report before Start returns.
  auto result = LiveKitConnectResult::Ok;
  host->runner.Start(bridge->Connect("wss://x", "t", [&](LiveKitConnectResult r) { result = r; }));
  EXPECT_EQ(result, LiveKitConnectResult::Error);
  EXPECT_TRUE(tp.console().Contains("[LiveKit] oda kurulamadı: "));
  // Starts true for the same reason: only a reported refusal can turn it false.
  bool granted = true;
  host->runner.Start(
      bridge->RequestPermission(LiveKitPermission::Microphone, [&](bool g) { granted = g; }));
  EXPECT_FALSE(granted);
  bridge->Disconnect();
}

}  // namespace
}  // namespace zarnovel::masa
