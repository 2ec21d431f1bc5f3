// A game that needs a supplementary module its build does not list.

#include "zarnovel/game_app.hpp"

#include "zarnovel/engine.hpp"
#include "zarnovel/module.hpp"

extern "C" int zarnovel_missing_value();

namespace {

class NeedyGameApp final : public zarnovel::IGameApp {
 public:
  void Start(zarnovel::IShellServices&) override {
    if (zarnovel_missing_value() > 0) zarnovel::engine::LoadScene("Lobi");
  }
  void Stop() override {}
};

}  // namespace

ZARNOVEL_MODULE("Zarnovel.Game");
ZARNOVEL_EXPORT_TYPE("Zarnovel.GameApp", NeedyGameApp);
