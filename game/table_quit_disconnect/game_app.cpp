// At quit: disconnect (the camera still published), then let go of the bridge.
#include "../table_common/table_game.hpp"
#include "zarnovel/module.hpp"

namespace {

class DisconnectingGame final : public table_game::TableGame {
 public:
  void Stop() override {
    if (bridge_) bridge_->Disconnect();
    bridge_.reset();
    host_.reset();
    table_game::Log("durdu");
  }
};

}  // namespace

ZARNOVEL_MODULE("Zarnovel.Game");
ZARNOVEL_EXPORT_TYPE("Zarnovel.GameApp", DisconnectingGame);
