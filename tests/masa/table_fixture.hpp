#pragma once
// A table for one test: the test platform, the simulated room service installed as
// the room platform, a game host with its own runner, and helpers that drive frames
// until the service's thread and the main thread have both caught up.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/test_platform.hpp"
#include "masa/live_kit_bridge.hpp"
#include "platform/media_devices.hpp"
#include "platform/sim/room_token.hpp"
#include "platform/sim/sim_room_service.hpp"

namespace zarnovel::masa::test {

inline constexpr const char* kUrl = "wss://rooms.test";
inline constexpr const char* kRoom = "masa-1";
inline constexpr const char* kKey = "devkey";
inline constexpr const char* kSecret = "test-secret-0123456789";

class TestHost final : public ILiveKitBridgeHost {
 public:
  zarnovel::Runner& Runner() override { return runner; }
  bool IsMicrophoneEnabled() const override { return micOn; }
  bool IsWatchingVideo(const std::string& identity) const override {
    return watching.count(identity) > 0;
  }
  bool ShouldPlayRemoteAudio(const std::string& identity) const override {
    calls.push_back("ask:" + identity);
    return !refused.count(identity);
  }
  float RemoteAudioGain() const override { return gain; }

  FrameRunner runner;
  bool micOn = true;
  float gain = 1.0f;
  std::set<std::string> refused;
  std::set<std::string> watching;
  mutable std::vector<std::string> calls;
};

class TableTest : public ::testing::Test {
 protected:
  TableTest()
      : service_({.apiKey = kKey, .apiSecret = kSecret, .servers = {kUrl}}),
        scope_(service_, service_),
        host_(std::make_shared<TestHost>()),
        bridge_(LiveKitBridge::Create(host_)) {}

  static std::string Token(const std::string& identity, const std::string& room = kRoom) {
    return platform::sim::MintRoomToken(
        platform::sim::RoomJoinClaims(kKey, identity, room, platform::sim::UnixNow()), kSecret);
  }

  // Frames until `done` holds, letting the service's thread work between them.
  // `dt` is the frame length of the manual clock; the service's own delays are
  // wall time, so the loop gives them a moment now and then.
  bool Drive(const std::function<bool()>& done, int maxFrames = 3000, double dt = 1.0 / 60.0) {
    for (int i = 0; i < maxFrames; ++i) {
      service_.WaitIdle(2);
      tp_.RunFrames(1, dt);
      if (done()) return true;
      if (i % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Frames with a little wall time between them, for what the service's picture
  // thread draws at its own rate: until `done` or a generous wall-clock bound.
  bool DriveWall(const std::function<bool()>& done, double seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      service_.WaitIdle(2);
      tp_.RunFrames(1);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // Lets everything already in flight arrive.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      service_.WaitIdle(2);
      tp_.RunFrames(1);
    }
  }
  // Runs a routine on the host's runner to its end.
  bool Run(Routine routine, int maxFrames = 3000, double dt = 1.0 / 60.0) {
    const auto id = host_->runner.Start(std::move(routine));
    return Drive([&] { return !host_->runner.Running(id); }, maxFrames, dt);
  }

  LiveKitConnectResult ConnectAs(LiveKitBridge& bridge, const std::string& token,
                                 const std::string& url = kUrl) {
    auto result = LiveKitConnectResult::Superseded;
    EXPECT_TRUE(Run(bridge.Connect(url, token, [&](LiveKitConnectResult r) { result = r; })));
    return result;
  }
  // Permission, audio, connection and microphone, as the game calls them.
  void JoinTable(const std::string& identity = "ayse") {
    ASSERT_TRUE(Run(bridge_->PrepareAudio()));
    ASSERT_EQ(ConnectAs(*bridge_, Token(identity)), LiveKitConnectResult::Ok);
    auto mic = LiveKitMicResult::NoDevice;
    ASSERT_TRUE(Run(bridge_->PublishMicrophone([&](LiveKitMicResult r) { mic = r; })));
    ASSERT_EQ(mic, LiveKitMicResult::Ok);
  }

  platform::GameObject* Object(const std::string& name) {
    auto* o = tp_.engine().world.Find(name);
    return o && !o->destroyed() ? o : nullptr;
  }

  testkit::TestPlatform tp_;
  platform::sim::SimRoomService service_;
  platform::RoomPlatformScope scope_;
  std::shared_ptr<TestHost> host_;
  std::shared_ptr<LiveKitBridge> bridge_;
};

}  // namespace zarnovel::masa::test
