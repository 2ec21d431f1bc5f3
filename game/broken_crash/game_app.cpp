// A game that takes the whole process down as it starts, the way a native crash
// in game code would: the shell cannot catch this, only count it at the next start.

#include "zarnovel/game_app.hpp"

#include <cstdlib>

#include "zarnovel/engine.hpp"
#include "zarnovel/module.hpp"

namespace {

class CrashingGameApp final : public zarnovel::IGameApp {
 public:
  void Start(zarnovel::IShellServices&) override {
    zarnovel::engine::Log("[Zarnovel.Game] çöküyor");
    std::abort();
  }
  void Stop() override {}
};

}  // namespace

ZARNOVEL_MODULE("Zarnovel.Game");
ZARNOVEL_EXPORT_TYPE("Zarnovel.GameApp", CrashingGameApp);
