// At quit: stop the camera, leave, clear the remote media, let go of the bridge.
#include "../table_common/table_game.hpp"
#include "zarnovel/module.hpp"

namespace {

class LeavingGame final : public table_game::TableGame {
 public:
  void Stop() override {
    if (bridge_) {
      bridge_->StopCamera();
      bridge_->Disconnect();
      bridge_->ClearRemoteMedia();
    }
    bridge_.reset();
    host_.reset();
    table_game::Log("durdu");
  }
};

}  // namespace

ZARNOVEL_MODULE("Zarnovel.Game");
ZARNOVEL_EXPORT_TYPE("Zarnovel.GameApp", LeavingGame);
