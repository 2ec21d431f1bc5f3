// A game whose Start fails after it asked for its first scene.

#include "zarnovel/game_app.hpp"

#include <stdexcept>

#include "zarnovel/engine.hpp"
#include "zarnovel/module.hpp"

namespace {

class ThrowingGameApp final : public zarnovel::IGameApp {
 public:
  void Start(zarnovel::IShellServices&) override {
    zarnovel::engine::LoadScene("Lobi");
    throw std::runtime_error("masa verisi bozuk");
  }
  void Stop() override {}
};

}  // namespace

ZARNOVEL_MODULE("Zarnovel.Game");
ZARNOVEL_EXPORT_TYPE("Zarnovel.GameApp", ThrowingGameApp);
