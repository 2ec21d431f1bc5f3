// Once seated, the same identity joins again through a second bridge, so the room
// drops the first player while its camera is published. That player then does
// what a game does after losing its table: stop the camera and leave.
#include "../table_common/table_game.hpp"
#include "zarnovel/module.hpp"

namespace {

class DroppedGame final : public table_game::TableGame {
 public:
  void Stop() override {
    if (again_) again_->Disconnect();
    again_.reset();
    againHost_.reset();
    if (bridge_) bridge_->Disconnect();
    bridge_.reset();
    host_.reset();
    table_game::Log("durdu");
  }

 private:
  void Seated() override {
    bridge_->AddDisconnected([this] {
      table_game::Log("masadan düşürüldü: " + bridge_->LastDisconnectReason().value_or("?"));
      bridge_->StopCamera();
      bridge_->Disconnect();
      table_game::Log("düşen oyuncu çıktı");
    });
    againHost_ = std::make_shared<table_game::TableHost>();
    again_ = services_->LiveKit()->Create(againHost_);
    againHost_->runner.Start(
        again_->Connect(services_->Config().LiveKitUrl(), table_game::Token(), nullptr));
  }

  std::shared_ptr<table_game::TableHost> againHost_;
  std::shared_ptr<zarnovel::ILiveKitBridge> again_;
};

}  // namespace

ZARNOVEL_MODULE("Zarnovel.Game");
ZARNOVEL_EXPORT_TYPE("Zarnovel.GameApp", DroppedGame);
