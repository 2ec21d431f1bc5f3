// At quit: nothing; the bridge goes when the shell deletes the game.
#include "../table_common/table_game.hpp"
#include "zarnovel/module.hpp"

namespace {

class KeepingGame final : public table_game::TableGame {
 public:
  void Stop() override { table_game::Log("durdu"); }
};

}  // namespace

ZARNOVEL_MODULE("Zarnovel.Game");
ZARNOVEL_EXPORT_TYPE("Zarnovel.GameApp", KeepingGame);
