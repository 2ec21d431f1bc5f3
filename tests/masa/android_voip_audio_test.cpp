/*
 * Tests how AndroidVoipAudio takes over the phone's audio for a call and gives it back, using a
 * simulated AudioManager. A typical test sets the audio state, calls Enter, perhaps changes the
 * route, calls Exit and reads the state back. The functions under test are static, so their state
 * is shared across the process; the fixture's TestPlatform resets it for each test. Where work may
 * still sit on the simulated Java thread, a test waits with Idle before it reads.
 */
#include "masa/android_voip_audio.hpp"

#include <gtest/gtest.h>

#include "kit/test_platform.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"

namespace zarnovel::masa {
namespace {

using platform::sim::AudioState;

class VoipTest : public ::testing::Test {
 protected:
  AudioState Audio() { return tp_.android().Audio(); }
  // Starts from the present state and writes it back whole, so the mode, the route and the other
  // streams stay as they were. Index 3 is the music stream, 0 the voice-call stream.
  void SetVolumes(int maxMusic, int curMusic, int maxVoice, int curVoice) {
    auto a = Audio();
    a.maxVolume[3] = maxMusic;
    a.volume[3] = curMusic;
    a.maxVolume[0] = maxVoice;
    a.volume[0] = curVoice;
    tp_.android().SetAudio(a);
  }
  // A failed ASSERT returns only from this helper; the test is marked as failed but runs on.
  void Idle() { ASSERT_TRUE(tp_.java().WaitJavaThreadIdle()); }
  testkit::TestPlatform tp_;
};

TEST_F(VoipTest, EnterSavesAndExitRestoresTheAudioManager) {
  auto a = Audio();
  a.mode = 0;
  a.speakerphoneOn = false;
  a.volume[3] = 8;
  tp_.android().SetAudio(a);
  AndroidVoipAudio::Enter();
  Idle();
  EXPECT_TRUE(AndroidVoipAudio::IsActive());
  EXPECT_EQ(Audio().mode, AndroidVoipAudio::ModeInCommunication);
  EXPECT_TRUE(Audio().speakerphoneOn);
  EXPECT_EQ(Audio().volumeControlStream, AndroidVoipAudio::StreamVoiceCall);
  EXPECT_TRUE(tp_.console().Contains(
      "[LiveKit] Android VoIP: MODE_IN_COMMUNICATION + speaker + musicVol=8/15"));
  AndroidVoipAudio::SetSpeakerphone(false);
  EXPECT_FALSE(Audio().speakerphoneOn);
  AndroidVoipAudio::Exit();
  EXPECT_FALSE(AndroidVoipAudio::IsActive());
  EXPECT_EQ(Audio().mode, 0);
  EXPECT_FALSE(Audio().speakerphoneOn);
  EXPECT_EQ(Audio().volume.at(3), 8);
  EXPECT_FALSE(AndroidVoipAudio::SpeakerOn());  // the chosen route outlives the call
  EXPECT_EQ(tp_.java().LiveReferences(), 0u);
}

TEST_F(VoipTest, EnterTwiceCountsTwoEpochsAndOnlyTheCurrentOneExits) {
  AndroidVoipAudio::Enter();
  const int first = AndroidVoipAudio::Epoch();
  AndroidVoipAudio::Enter();
  EXPECT_EQ(AndroidVoipAudio::Epoch(), first + 1);
  // A late exit belonging to the first call must not end the second one.
  AndroidVoipAudio::ExitIfEpoch(first);
  EXPECT_TRUE(AndroidVoipAudio::IsActive());
  AndroidVoipAudio::ExitIfEpoch(first + 1);
  EXPECT_FALSE(AndroidVoipAudio::IsActive());
}

TEST_F(VoipTest, EarpieceChosenBeforeEnterIsAppliedByEnter) {
  // The bridge call count is compared before and after, which proves that choosing a route outside
  // a call only stores it.
  const int calls = static_cast<int>(tp_.java().BridgeCalls());
  AndroidVoipAudio::SetSpeakerphone(false);
  EXPECT_EQ(static_cast<int>(tp_.java().BridgeCalls()), calls);  // no Android call
  AndroidVoipAudio::Enter();
  EXPECT_FALSE(Audio().speakerphoneOn);
  EXPECT_TRUE(tp_.console().Contains("MODE_IN_COMMUNICATION + earpiece"));
}

struct CapCase {
  int maxMusic, curMusic, maxVoice, curVoice, expected;
};

TEST_F(VoipTest, TheFallbackCapsTheMusicStream) {
  // The expected levels follow from a target of 0.75 * maxMusic * curVoice / maxVoice and a cap of
  // 0.55 * maxMusic, both rounded. For the first row that is 15 * 0.75 * 4 / 5 = 9 and 15 * 0.55 =
  // 8.25, so 8.
  const CapCase cases[] = {
      {15, 12, 5, 4, 8},  // target 9, cap 8
      {15, 12, 5, 1, 3},  // target 2 below the floor 3
      {15, 10, 0, 0, 8},  // no voice-call range: the music level, capped
      {15, 5, 0, 0, 5},   // already within the cap
      {7, 1, 5, 5, 4},    // target round(5.25)=5 capped to round(3.85)=4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxMusic) + "/" + std::to_string(c.curVoice));
    // Must come before Enter, because Exit is expected to bring back the music level that Enter
    // found.
    SetVolumes(c.maxMusic, c.curMusic, c.maxVoice, c.curVoice);
    AndroidVoipAudio::Enter();
    AndroidVoipAudio::UseEngineAudioFallback();
    Idle();
    EXPECT_EQ(Audio().volume.at(3), c.expected);
    EXPECT_EQ(Audio().volumeControlStream, AndroidVoipAudio::StreamMusic);
    AndroidVoipAudio::Exit();
    EXPECT_EQ(Audio().volume.at(3), c.curMusic);
  }
}

TEST_F(VoipTest, WithoutAnAudioManagerEnterOnlyCountsItsEpoch) {
  tp_.android().SetAudioManagerPresent(false);
  AndroidVoipAudio::Enter();
  // The count starts from zero because the fixture's new TestPlatform has reset the statics.
  EXPECT_EQ(AndroidVoipAudio::Epoch(), 1);
  EXPECT_FALSE(AndroidVoipAudio::IsActive());
  EXPECT_TRUE(tp_.console().Contains("[LiveKit] Android VoIP: AudioManager yok"));
}

TEST_F(VoipTest, AFailedRestoreStillLeavesTheMode) {
  AndroidVoipAudio::Enter();
  // Replaced only after Enter, so that the throwing setMode hits the restore in Exit and not the
  // start of the call.
  tp_.java()
      .DefineClass("android.media.AudioManager")
      .Method("setMode",
              [](platform::sim::SimObject&, platform::sim::SimCall&) -> platform::sim::SimValue {
                throw platform::JavaException("java.lang.SecurityException", "no");
              });
  AndroidVoipAudio::Exit();
  EXPECT_FALSE(AndroidVoipAudio::IsActive());
  EXPECT_TRUE(tp_.console().Contains("[LiveKit] Android VoIP Exit: "));
  Idle();
  EXPECT_EQ(tp_.java().LiveReferences(), 0u);
}

TEST_F(VoipTest, HardwareProcessingOnlyOnTecno) {
  // The whole name has to match, whatever its case; a longer name that merely begins with it does
  // not count.
  const std::pair<const char*, bool> cases[] = {
      {"TECNO", true}, {"tecno", true}, {"Tecno Mobile", false}, {"Google", false}};
  for (const auto& [maker, expected] : cases) {
    tp_.android().SetManufacturer(maker);
    EXPECT_EQ(AndroidVoipAudio::PreferHardwareAudioProcessing(), expected) << maker;
  }
}

}  // namespace
}  // namespace zarnovel::masa
