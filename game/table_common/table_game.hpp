#pragma once
// The table part of the table-quit game modules: each joins a table as it starts
// (microphone and front camera, everyone's camera watched) and differs only in
// what it does with its room bridges when the app quits. Built against the
// public contract alone, like any maker's game.
//
// The room token comes from ZV_TEST_ROOM_TOKEN: whoever starts the host mints it
// for the host's room service key (a released game gets its own from its server).

#include <cstdlib>
#include <memory>
#include <string>

#include "zarnovel/config.hpp"
#include "zarnovel/engine.hpp"
#include "zarnovel/game_app.hpp"
#include "zarnovel/livekit.hpp"
#include "zarnovel/routine.hpp"
#include "zarnovel/services.hpp"

namespace table_game {

inline constexpr const char* kFrontCamera = "Sim Front Camera";

class TableHost final : public zarnovel::ILiveKitBridgeHost {
 public:
  zarnovel::Runner& Runner() override { return runner; }
  bool IsMicrophoneEnabled() const override { return true; }
  bool IsWatchingVideo(const std::string&) const override { return true; }
  bool ShouldPlayRemoteAudio(const std::string&) const override { return true; }
  float RemoteAudioGain() const override { return 1.0f; }

  zarnovel::FrameRunner runner;
};

inline void Log(const std::string& line) {
  zarnovel::engine::Log("[MasaTest] " + line);
}

inline std::string Token() {
  const char* token = std::getenv("ZV_TEST_ROOM_TOKEN");
  return token ? token : "";
}

class TableGame : public zarnovel::IGameApp {
 public:
  void Start(zarnovel::IShellServices& services) override {
    services_ = &services;
    zarnovel::engine::LoadScene("Masa");
    if (!services.Has("livekit") || !services.LiveKit()) return Log("masa yok");
    host_ = std::make_shared<TableHost>();
    bridge_ = services.LiveKit()->Create(host_);
    bridge_->AddRemoteAudioSubscribed([](const std::string& id) { Log("ses: " + id); });
    host_->runner.Start(Join());
  }

 protected:
  // After the camera is published; the players are seated.
  virtual void Seated() {}

  zarnovel::Routine Join() {
    bool granted = false;
    auto asking = bridge_->RequestPermission(zarnovel::LiveKitPermission::Microphone,
                                             [&granted](bool g) { granted = g; });
    co_await asking;
    auto preparing = bridge_->PrepareAudio();
    co_await preparing;
    auto connected = zarnovel::LiveKitConnectResult::Error;
    auto connecting =
        bridge_->Connect(services_->Config().LiveKitUrl(), Token(),
                         [&connected](zarnovel::LiveKitConnectResult r) { connected = r; });
    co_await connecting;
    if (connected != zarnovel::LiveKitConnectResult::Ok) {
      Log("bağlanılamadı");
      co_return;
    }
    auto mic = zarnovel::LiveKitMicResult::PublishFailed;
    auto publishing = bridge_->PublishMicrophone([&mic](zarnovel::LiveKitMicResult r) { mic = r; });
    co_await publishing;
    bool camera = false;
    auto showing = bridge_->PublishCamera(kFrontCamera, [&camera](bool ok) { camera = ok; });
    co_await showing;
    Log(std::string("masada: mikrofon ") +
        (mic == zarnovel::LiveKitMicResult::Ok ? "açık" : "yok") + ", kamera " +
        (camera ? "açık" : "yok"));
    Seated();
  }

  zarnovel::IShellServices* services_ = nullptr;
  std::shared_ptr<TableHost> host_;
  std::shared_ptr<zarnovel::ILiveKitBridge> bridge_;
};

}  // namespace table_game
