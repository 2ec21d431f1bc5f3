/*
 * Tests the audio path of a call in LiveKitBridge against a simulated service, host and Android
 * side. The usual run prepares audio, connects, publishes the microphone and then checks the
 * reported result, the console and the service's counts of live objects. Faults are switched on in
 * service_ before the step they should break. The platform path and the engine fallback are told
 * apart by AudioFallbackReason and by the player objects that the fallback puts in the world. Some
 * tests use the fixture's bridge_, others create a bridge for each case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "masa/android_voip_audio.hpp"
#include "masa/live_kit_bridge.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"
#include "platform/world.hpp"
#include "table_fixture.hpp"

namespace zarnovel::masa::test {
namespace {

using platform::AudioPlayer;
using platform::sim::SimPermission;

TEST(LiveKitBridgeStatic, NonFatalStartRecordingErrors) {
  // The marker may stand anywhere in the message and in any case, but the underscore is part of
  // it: "init recording failed" does not count.
  const std::pair<const char*, bool> cases[] = {{"init_recording failed", true},
                                                {"ADM: INIT_RECORDING FAILED (-1)", true},
                                                {"Init_Recording Failed", true},
                                                {"init recording failed", false},
                                                {"", false},
                                                {"StartRecording: device busy", false}};
  for (const auto& [message, expected] : cases)
    EXPECT_EQ(LiveKitBridge::IsNonFatalStartRecordingError(message), expected) << message;
}

TEST_F(TableTest, WithoutANativeModuleTheCallRunsOnEngineAudio) {
  // Armed before the join, because the bridge settles on its audio path while it prepares the
  // call.
  service_.FailAudioSetup("adm açılamadı");
  host_->gain = 1.5f;
  JoinTable();
  EXPECT_EQ(bridge_->AudioFallbackReason(), "PlatformAudio kurulamadı: adm açılamadı");
  EXPECT_TRUE(tp_.console().Contains(
      "[LiveKit] PlatformAudio kullanılamadı, Engine Audio fallback: adm açılamadı"));
  EXPECT_TRUE(tp_.console().Contains("[LiveKit] mikrofon Engine Audio fallback ile başladı"));
  EXPECT_NE(Object("LiveKitEngineMicrophone"), nullptr);
  ASSERT_TRUE(tp_.java().WaitJavaThreadIdle());
  EXPECT_EQ(tp_.android().Audio().volumeControlStream, AndroidVoipAudio::StreamMusic);

  service_.AddBot(kUrl, kRoom, "bot1");
  service_.BotPublishVoice(kUrl, kRoom, "bot1");
  ASSERT_TRUE(Drive([&] { return Object("LiveKitRemoteAudio_bot1") != nullptr; }));
  auto* player = Object("LiveKitRemoteAudio_bot1")->GetComponent<AudioPlayer>();
  ASSERT_NE(player, nullptr);
  // The voice plays at 0.55 although the gain is 1.5. Further down, a negative gain gives 0, and a
  // gain of 1 with the microphone off gives 0.8, so the level depends on the microphone as well as
  // on the gain.
  EXPECT_FLOAT_EQ(player->volume, 0.55f);
  EXPECT_FALSE(player->playOnAwake);
  EXPECT_EQ(player->spatialBlend, 0.0f);
  service_.SetSpeakers(kUrl, kRoom, {"bot1"});
  // A player that merely exists proves little; the peak shows that the bot's sound really reaches
  // it.
  ASSERT_TRUE(Drive([&] { return player->LastPeak() > 0.1f; }));
  host_->gain = -1.0f;
  bridge_->ApplyRemoteAudioVolume();
  EXPECT_EQ(player->volume, 0.0f);
  host_->gain = 1.0f;
  host_->micOn = false;
  // No call to ApplyRemoteAudioVolume follows here: muting has to bring the new level to the
  // remote players by itself.
  bridge_->SetMicrophoneMuted(true);
  EXPECT_FLOAT_EQ(player->volume, 0.8f);

  bridge_->Disconnect();
  Settle();
  EXPECT_EQ(Object("LiveKitEngineMicrophone"), nullptr);
  EXPECT_NE(Object("LiveKitRemoteAudio_bot1"), nullptr);  // remote media stay until cleared
  bridge_->ClearRemoteMedia();
  Settle();
  EXPECT_EQ(Object("LiveKitRemoteAudio_bot1"), nullptr);
  // Clearing the remote media must release the native streams and sources along with the world
  // objects.
  EXPECT_EQ(service_.LiveObjects().streams, 0);
  EXPECT_EQ(service_.LiveObjects().sources, 0);
  // The reason stays readable after the call.
  EXPECT_EQ(bridge_->AudioFallbackReason(), "PlatformAudio kurulamadı: adm açılamadı");
}

struct RecordingCase {
  const char* message;
  bool staysOnPlatform;
};

TEST_F(TableTest, AStartRecordingFailureFallsBackUnlessItIsTheHarmlessKind) {
  // Both messages make StartRecording fail, but only the first contains the init_recording marker,
  // so only the second moves the call to engine audio.
  const RecordingCase cases[] = {{"Init_Recording failed: -3", true}, {"mikrofon meşgul", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case gets its own bridge, because a fallback reason stays readable after the call and
    // would carry over into the next case.
    auto bridge = LiveKitBridge::Create(host_);
    service_.FailStartRecording(c.message);
    ASSERT_TRUE(Run(bridge->PrepareAudio()));
    ASSERT_EQ(ConnectAs(*bridge, Token("ayse")), LiveKitConnectResult::Ok);
    // Two voices already in the room when the microphone is published.
    for (const char* bot : {"bot1", "bot2"}) {
      service_.AddBot(kUrl, kRoom, bot);
      service_.BotPublishVoice(kUrl, kRoom, bot);
    }
    Settle();
    // Starts with a value that neither case expects, so a callback that is never called fails the
    // check.
    auto mic = LiveKitMicResult::NoDevice;
    ASSERT_TRUE(Run(bridge->PublishMicrophone([&](LiveKitMicResult r) { mic = r; })));
    // Publishing succeeds in both cases: a failed recording start either leaves the call on
    // platform audio or changes the path, but does not cost the user the microphone.
    EXPECT_EQ(mic, LiveKitMicResult::Ok);
    if (c.staysOnPlatform) {
      EXPECT_EQ(bridge->AudioFallbackReason(), std::nullopt);
      EXPECT_TRUE(tp_.console().Contains(
          std::string("[LiveKit] StartRecording ertelendi (yayında açılacak): ") + c.message));
      // On the platform path, remote voices get no player object in the world.
      EXPECT_EQ(Object("LiveKitRemoteAudio_bot1"), nullptr);
    } else {
      EXPECT_EQ(bridge->AudioFallbackReason(), "PlatformAudio kayıt başlatılamadı");
      EXPECT_TRUE(tp_.console().Contains(std::string("[LiveKit] StartRecording: ") + c.message));
      EXPECT_TRUE(tp_.console().Contains(
          "[LiveKit] Engine Audio fallback etkin: PlatformAudio kayıt başlatılamadı"));
      // Both voices were there before the switch, so the fallback has to create players for
      // existing voices and not just for later ones.
      EXPECT_NE(Object("LiveKitRemoteAudio_bot1"), nullptr);
      EXPECT_NE(Object("LiveKitRemoteAudio_bot2"), nullptr);
    }
    // Changing the audio path must not drop the connection to the room.
    EXPECT_THAT(service_.Participants(kUrl, kRoom), ::testing::Contains("ayse"));
    bridge->Disconnect();
    bridge->ClearRemoteMedia();
    Settle();
    EXPECT_EQ(service_.LiveObjects().audioDevices, 0);
    EXPECT_EQ(service_.LiveObjects().streams, 0);
  }
}

TEST_F(TableTest, WithoutAMicrophoneDeviceTheEnginePathReportsNoDeviceAfterTwoSeconds) {
  // The failed setup forces the engine path; the empty device list then leaves that path without a
  // microphone.
  service_.FailAudioSetup("yok");
  service_.SetMicrophones({});
  ASSERT_TRUE(Run(bridge_->PrepareAudio()));
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  auto mic = LiveKitMicResult::Ok;
  const double start = tp_.now();
  ASSERT_TRUE(Run(bridge_->PublishMicrophone([&](LiveKitMicResult r) { mic = r; })));
  EXPECT_EQ(mic, LiveKitMicResult::NoDevice);
  // The wait is measured on the manual clock, with 0.1 s of tolerance for the frames around it.
  EXPECT_NEAR(tp_.now() - start, 2.0, 0.1);
  EXPECT_TRUE(tp_.console().Contains("[LiveKit] Engine Audio: mikrofon aygıtı bulunamadı"));
}

TEST_F(TableTest, PublishAndStartFailuresBecomeResults) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    LiveKitMicResult expected;
    const char* line;
  };
  // The rows share one service, so their order matters: what one row switches on stays on for the
  // next unless it is undone.
  const Case cases[] = {
      {"publish refused", [&] { service_.FailNextPublish("not allowed"); },
       LiveKitMicResult::PublishFailed, "[LiveKit] mikrofon yayınlanamadı"},
      {"engine microphone does not start",
       [&] {
         service_.FailAudioSetup("yok");
         service_.FailMicrophoneStart("busy");
       },
       LiveKitMicResult::StartFailed, "[LiveKit] Engine Audio start: busy"},
      {"unknown microphone",
       [&] {
         service_.FailAudioSetup("yok");
         // Lifts the start failure left by the row before, which could otherwise hide the source
         // failure this row wants.
         service_.FailMicrophoneStart(std::nullopt);
         service_.SetMicrophones({""});
       },
       LiveKitMicResult::SourceFailed, "[LiveKit] Engine Audio kaynak: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs before the bridge prepares its audio, since two of the rows break that very step.
    c.arrange();
    auto bridge = LiveKitBridge::Create(host_);
    ASSERT_TRUE(Run(bridge->PrepareAudio()));
    ASSERT_EQ(ConnectAs(*bridge, Token("ayse")), LiveKitConnectResult::Ok);
    auto mic = LiveKitMicResult::Ok;
    ASSERT_TRUE(Run(bridge->PublishMicrophone([&](LiveKitMicResult r) { mic = r; })));
    EXPECT_EQ(mic, c.expected);
    EXPECT_TRUE(tp_.console().Contains(c.line));
    bridge->Disconnect();
  }
}

// A publish without a room is an error of the call and not of the audio device, so it must neither
// trigger the fallback nor leave a recording running.
TEST_F(TableTest, PublishingWithoutAConnectedRoomKeepsTheAudioPath) {
  ASSERT_TRUE(Run(bridge_->PrepareAudio()));
  auto mic = LiveKitMicResult::Ok;
  ASSERT_TRUE(Run(bridge_->PublishMicrophone([&](LiveKitMicResult r) { mic = r; })));
  EXPECT_EQ(mic, LiveKitMicResult::PublishFailed);
  EXPECT_EQ(bridge_->AudioFallbackReason(), std::nullopt);
  EXPECT_EQ(service_.LiveObjects().recordings, 0);
  // A connect that failed holds a room without a local participant: the same.
  ASSERT_EQ(ConnectAs(*bridge_, "not-a-token"), LiveKitConnectResult::Error);
  ASSERT_TRUE(Run(bridge_->PublishMicrophone([&](LiveKitMicResult r) { mic = r; })));
  EXPECT_EQ(mic, LiveKitMicResult::PublishFailed);
  bridge_->Disconnect();
  // The audio device opened by PrepareAudio has to be released even though no call ever came
  // about.
  EXPECT_EQ(service_.LiveObjects().audioDevices, 0);
}

TEST_F(TableTest, ARefusedVoiceIsDisabledBeforeTheGameHearsOfIt) {
  host_->refused = {"bot1"};
  // Writes into the same list as the host's own questions, so the order of the two can be
  // compared.
  bridge_->AddRemoteAudioSubscribed(
      [this](const std::string& id) { host_->calls.push_back("subscribed:" + id); });
  JoinTable();
  service_.AddBot(kUrl, kRoom, "bot1");
  service_.BotPublishVoice(kUrl, kRoom, "bot1");
  ASSERT_TRUE(
      Drive([&] { return !host_->calls.empty() && host_->calls.back() == "subscribed:bot1"; }));
  // The exact list shows that the host is asked once, and before the subscription is announced.
  EXPECT_THAT(host_->calls, ::testing::ElementsAre("ask:bot1", "subscribed:bot1"));
  host_->refused.clear();
  // Applying the setting asks the host again instead of reusing the earlier answer, so a lifted
  // refusal can take effect.
  bridge_->ApplyRemoteAudioEnabled();
  EXPECT_EQ(host_->calls.back(), "ask:bot1");
}

TEST_F(TableTest, PermissionsAreAskedOnlyWhenNotYetGranted) {
  const char* kMic = "android.permission.RECORD_AUDIO";
  bool answer = false;
  const auto id = host_->runner.Start(
      bridge_->RequestPermission(LiveKitPermission::Microphone, [&](bool g) { answer = g; }));
  EXPECT_FALSE(id);  // done in its first step, without a frame
  EXPECT_TRUE(answer);
  EXPECT_EQ(service_.PermissionRequests(), 0);

  // Both states start out as not granted, which is why the request must reach the system; they
  // differ only in the user's answer.
  const std::pair<SimPermission, bool> cases[] = {{SimPermission::AskGrant, true},
                                                  {SimPermission::AskDeny, false}};
  for (const auto& [state, expected] : cases) {
    service_.SetPermission(kMic, state);
    EXPECT_FALSE(bridge_->HasPermission(LiveKitPermission::Microphone));
    // An empty optional differs from false, so in the denied case a callback that never ran cannot
    // pass for a refusal.
    std::optional<bool> got;
    ASSERT_TRUE(
        Run(bridge_->RequestPermission(LiveKitPermission::Microphone, [&](bool g) { got = g; })));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(bridge_->HasPermission(LiveKitPermission::Microphone), expected);
  }
  // One request for each of the two rows; the first call above added none, as the permission was
  // already there.
  EXPECT_EQ(service_.PermissionRequests(), 2);
  service_.SetPermission("android.permission.CAMERA", SimPermission::AskDeny);
  EXPECT_FALSE(bridge_->HasPermission(LiveKitPermission::Camera));
}

TEST_F(TableTest, PrepareAudioWaitsForTheFocusAtMostTwoSeconds) {
  // The focus never comes back in this test, so the wait has to end at its limit: 2.0 + 0.7 + 8 /
  // 60 is about 2.83 s.
  service_.SetFocused(false);
  const double start = tp_.now();
  ASSERT_TRUE(Run(bridge_->PrepareAudio()));
  // Two seconds for the focus, 0.7 s of settling and eight frames.
  EXPECT_NEAR(tp_.now() - start, 2.0 + 0.7 + 8.0 / 60.0, 0.1);
  // Running out of time is not a failure: the audio mode is entered even without the focus.
  EXPECT_TRUE(AndroidVoipAudio::IsActive());
}

}  // namespace
}  // namespace zarnovel::masa::test
