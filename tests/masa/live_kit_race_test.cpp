// What the game does while the bridge waits: the camera stopped or replaced while
// its publication is in flight, a second microphone, a Disconnect while the audio
// is prepared, and a player the room dropped that still stops its camera and leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "masa/android_voip_audio.hpp"
#include "platform/frame_texture.hpp"
#include "platform/sim/sim_android.hpp"
#include "table_fixture.hpp"

namespace zarnovel::masa::test {
namespace {

using platform::room::TrackKind;

constexpr const char* kFront = "Sim Front Camera";
constexpr const char* kBack = "Sim Back Camera";

// A hang is the fault some of these tests look for: past the bound the test
// process ends with a line saying what did not return, instead of waiting for
// the runner's time-out.
class Watchdog {
 public:
  // The thread looks at the flag every 20 ms until the bound passes, so a guarded block that
  // returns in time ends the watch within about one such step.
  Watchdog(const char* what, std::chrono::seconds bound)
      : thread_([this, what, bound] {
          const auto end = std::chrono::steady_clock::now() + bound;
          while (!done_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          // The loop ends for either of two causes, so the flag is read again: only a block still
          // running at the bound ends the process.
          if (done_) return;
          std::fprintf(stderr, "did not return: %s\n", what);
          // Ends the process without destructors or exit handlers, which could wait for the very
          // thread that hangs. The non-zero code marks the run as failed.
          std::_Exit(3);
        }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }

 private:
  // Must stay declared before the thread: members are initialised in this order, and the thread
  // reads the flag as soon as it starts.
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// One of the two ways the microphone can reach the room; engineAudio selects the fallback by
// making the platform audio setup fail.
struct MicPath {
  const char* name;
  bool engineAudio;
};

class RaceTest : public TableTest {
 protected:
  int Published(TrackKind kind, const std::string& identity = "ayse") {
    int n = 0;
    // The comparison adds 1 for each publication of the wanted kind and 0 for any other.
    for (const auto& p : service_.Published(kUrl, kRoom, identity)) n += p.kind == kind;
    return n;
  }
  RoutineId Start(Routine routine) { return host_->runner.Start(std::move(routine)); }
  // False when Drive gave up while one of the routines was still running.
  bool Finished(std::initializer_list<RoutineId> ids) {
    return Drive([&] {
      for (auto id : ids)
        if (host_->runner.Running(id)) return false;
      return true;
    });
  }
  // Frames until the service holds the publications asked for: they are in flight.
  void LetThemQueue() { Settle(); }
  // The setup failure is set or cleared before the new bridge prepares its audio. Clearing it
  // matters as well, since the service outlives the rounds of a loop.
  void OnPath(const MicPath& path) {
    service_.FailAudioSetup(path.engineAudio ? std::optional<std::string>("adm yok")
                                             : std::nullopt);
    bridge_ = LiveKitBridge::Create(host_);
  }
  // Checks both paths at once: no microphone source left on the service, and no engine microphone
  // object left in the scene.
  void LeaveAndExpectNoMicrophone() {
    bridge_->Disconnect();
    Settle();
    EXPECT_EQ(service_.LiveObjects().sources, 0);
    EXPECT_EQ(Object("LiveKitEngineMicrophone"), nullptr);
  }
};

TEST_F(RaceTest, ACameraStoppedWhileItsPublicationIsInFlightDoesNotStart) {
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  service_.HoldPublishes(true);
  // Unset means the callback never ran, which a plain bool could not tell from a refusal.
  std::optional<bool> ok;
  const auto id = Start(bridge_->PublishCamera(kFront, [&](bool r) { ok = r; }));
  LetThemQueue();
  bridge_->StopCamera();
  service_.HoldPublishes(false);
  ASSERT_TRUE(Finished({id}));
  EXPECT_EQ(ok, false);
  Settle();
  EXPECT_EQ(Published(TrackKind::Video), 0);
  EXPECT_EQ(bridge_->LocalCameraTexture(), nullptr);
  EXPECT_EQ(service_.LiveObjects().cameras, 0);
  EXPECT_EQ(host_->runner.Count(), 0u);  // no source update routine was started
  bridge_->Disconnect();
}

TEST_F(RaceTest, OverlappingCameraSwitchesLeaveOneCameraAndStopCameraLeavesNone) {
  struct Case {
    const char* name;
    bool heldTogether;  // both publications settle after both switches began
  };
  // In the first case publications are held and both switches start before a frame runs, so they
  // overlap fully. In the second, frames run in between and nothing is held.
  for (const auto& c : {Case{"same frame", true}, Case{"one after the other", false}}) {
    SCOPED_TRACE(c.name);
    bridge_ = LiveKitBridge::Create(host_);
    ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
    if (c.heldTogether) service_.HoldPublishes(true);
    std::optional<bool> first, second;
    const auto a = Start(bridge_->SwitchCamera(kFront, [&](bool r) { first = r; }));
    if (!c.heldTogether) LetThemQueue();
    const auto b = Start(bridge_->SwitchCamera(kBack, [&](bool r) { second = r; }));
    LetThemQueue();
    service_.HoldPublishes(false);
    ASSERT_TRUE(Finished({a, b}));
    Settle();
    // The later switch owns the camera; the earlier one says it has none.
    EXPECT_EQ(second, true);
    // Checked only when held together: otherwise the first switch may have finished, and rightly
    // reported true, before the second began.
    if (c.heldTogether) {
      EXPECT_EQ(first, false);
    }
    const auto cameras = service_.Published(kUrl, kRoom, "ayse");
    // An assertion and not an expectation, because the next line indexes the list.
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].camera, kBack);
    EXPECT_EQ(service_.LiveObjects().cameras, 1);
    // The cast gives null when the local texture is not a device camera, which the next line turns
    // into a failure.
    auto* cam = dynamic_cast<platform::CameraTexture*>(bridge_->LocalCameraTexture().get());
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->DeviceName(), kBack);

    bridge_->StopCamera();
    Settle();
    EXPECT_EQ(Published(TrackKind::Video), 0);
    {
      Watchdog watchdog("Disconnect after two quick switches", std::chrono::seconds(20));
      bridge_->Disconnect();
    }
    Settle();
    EXPECT_EQ(service_.LiveObjects().cameras, 0);
    EXPECT_EQ(service_.LiveObjects().rooms, 0);
  }
}

TEST_F(RaceTest, APlayerTheRoomDroppedStopsItsCameraAndLeavesWithoutHanging) {
  ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
  bool ok = false;
  ASSERT_TRUE(Run(bridge_->PublishCamera(kFront, [&](bool r) { ok = r; })));
  ASSERT_TRUE(ok);
  bool dropped = false;
  bridge_->AddDisconnected([&] { dropped = true; });
  // Joining under the same identity makes the service drop the first player, whose camera is still
  // published at that moment.
  auto again = LiveKitBridge::Create(std::make_shared<TestHost>());
  ASSERT_EQ(ConnectAs(*again, Token("ayse")), LiveKitConnectResult::Ok);
  ASSERT_TRUE(Drive([&] { return dropped; }));
  EXPECT_EQ(bridge_->LastDisconnectReason(), "DuplicateIdentity");
  {
    Watchdog watchdog("StopCamera and Disconnect of a dropped player", std::chrono::seconds(20));
    bridge_->StopCamera();
    bridge_->Disconnect();
  }
  Settle();
  EXPECT_EQ(service_.LiveObjects().cameras, 0);
  EXPECT_EQ(service_.Participants(kUrl, kRoom), std::vector<std::string>{"ayse"});
  again->Disconnect();
}

// The service itself: a room disposed while it holds the last reference to a
// published camera must release it, not lock itself out.
TEST(SimRoomServiceConcurrency, DisposingARoomThatHoldsTheLastCameraReturns) {
  // Declared first so that it is destroyed last: the service and the room live on this platform.
  testkit::TestPlatform tp;
  platform::sim::SimRoomService service({.apiKey = kKey, .apiSecret = kSecret, .servers = {kUrl}});
  auto room = service.CreateRoom();
  auto connect = room->Connect(
      kUrl,
      platform::sim::MintRoomToken(
          platform::sim::RoomJoinClaims(kKey, "ayse", kRoom, platform::sim::UnixNow()), kSecret),
      {});
  ASSERT_TRUE(service.WaitIdle());
  ASSERT_TRUE(connect->IsDone() && !connect->IsError()) << connect->Error();
  {
    // The inner block ends the test's own references to the camera, source, track and publication.
    // The count of 1 after it shows that the room still keeps the camera alive.
    auto camera = service.OpenCamera(kFront, 32, 24, 24);
    auto source = service.CreateTextureVideoSource(camera, platform::room::TextureFormat::RGBA32);
    auto track = service.CreateVideoTrack("kamera", source, *room);
    platform::room::PublishOptions options;
    options.source = platform::room::TrackSource::Camera;
    auto publish = room->Local()->PublishTrack(track, options);
    ASSERT_TRUE(service.WaitIdle());
    ASSERT_TRUE(publish->IsDone() && !publish->IsError());
  }
  EXPECT_EQ(service.LiveObjects().cameras, 1);
  {
    Watchdog watchdog("Room::Dispose with the last camera reference", std::chrono::seconds(20));
    room->Dispose();
  }
  // Read straight after Dispose, without running frames: the release has to happen inside the
  // call.
  EXPECT_EQ(service.LiveObjects().cameras, 0);
}

TEST_F(RaceTest, ASecondMicrophonePublicationReplacesTheFirstOnBothPaths) {
  for (const auto& path : {MicPath{"platform audio", false}, MicPath{"engine audio", true}}) {
    SCOPED_TRACE(path.name);
    OnPath(path);
    JoinTable();
    // Starts as a failure value, so Ok must come from the callback. JoinTable has already
    // published one microphone, which makes this the second.
    auto mic = LiveKitMicResult::NoDevice;
    ASSERT_TRUE(Run(bridge_->PublishMicrophone([&](LiveKitMicResult r) { mic = r; })));
    EXPECT_EQ(mic, LiveKitMicResult::Ok);
    Settle();
    EXPECT_EQ(Published(TrackKind::Audio), 1);
    EXPECT_EQ(service_.LiveObjects().sources, 1);
    LeaveAndExpectNoMicrophone();
  }
}

TEST_F(RaceTest, TwoMicrophonePublicationsInFlightLeaveOne) {
  for (const auto& path : {MicPath{"platform audio", false}, MicPath{"engine audio", true}}) {
    SCOPED_TRACE(path.name);
    OnPath(path);
    ASSERT_TRUE(Run(bridge_->PrepareAudio()));
    // Connects without JoinTable, which would publish a microphone of its own and make three.
    ASSERT_EQ(ConnectAs(*bridge_, Token("ayse")), LiveKitConnectResult::Ok);
    service_.HoldPublishes(true);
    std::optional<LiveKitMicResult> first, second;
    const auto a = Start(bridge_->PublishMicrophone([&](LiveKitMicResult r) { first = r; }));
    const auto b = Start(bridge_->PublishMicrophone([&](LiveKitMicResult r) { second = r; }));
    LetThemQueue();
    service_.HoldPublishes(false);
    ASSERT_TRUE(Finished({a, b}));
    Settle();
    // The later request wins: the first reports PublishFailed although the service was free to
    // take it, and one source remains.
    EXPECT_EQ(first, LiveKitMicResult::PublishFailed);
    EXPECT_EQ(second, LiveKitMicResult::Ok);
    EXPECT_EQ(Published(TrackKind::Audio), 1);
    EXPECT_EQ(service_.LiveObjects().sources, 1);
    LeaveAndExpectNoMicrophone();
  }
}

TEST_F(RaceTest, ADisconnectWhileTheAudioIsPreparedLeavesNoVoiceCallMode) {
  const auto id = Start(bridge_->PrepareAudio());
  // The condition holds at once, so Drive returns as early as it can and leaves PrepareAudio
  // unfinished, which the next line confirms.
  ASSERT_TRUE(Drive([] { return true; }));  // the routine is settling
  ASSERT_TRUE(host_->runner.Running(id));
  bridge_->Disconnect();
  // The routine is not stopped by the test: after the Disconnect it has to end by itself and undo
  // what it had set up.
  ASSERT_TRUE(Finished({id}));
  EXPECT_FALSE(AndroidVoipAudio::IsActive());
  EXPECT_EQ(tp_.android().Audio().mode, 0);  // MODE_NORMAL
  EXPECT_EQ(service_.LiveObjects().audioDevices, 0);
  EXPECT_EQ(service_.LiveObjects().sources, 0);
  // The next table call prepares as usual.
  JoinTable();
  EXPECT_TRUE(AndroidVoipAudio::IsActive());
  bridge_->Disconnect();
  EXPECT_FALSE(AndroidVoipAudio::IsActive());
}

}  // namespace
}  // namespace zarnovel::masa::test
