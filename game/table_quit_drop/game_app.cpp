// At quit: let go of the bridge while still at the table.
#include "../table_common/table_game.hpp"
#include "zarnovel/module.hpp"

namespace {

class DroppingGame final : public table_game::TableGame {
 public:
  void Stop() override {
    bridge_.reset();
    host_.reset();
    table_game::Log("durdu");
  }
};

}  // namespace

ZARNOVEL_MODULE("Zarnovel.Game");
ZARNOVEL_EXPORT_TYPE("Zarnovel.GameApp", DroppingGame);
