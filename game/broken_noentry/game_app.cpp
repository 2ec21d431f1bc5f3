// A game module without the entry class: it exports its lobby under another
// name, as a build that renamed the class by mistake would.

#include "zarnovel/game_app.hpp"

#include "zarnovel/module.hpp"

namespace {

class Lobby final : public zarnovel::IGameApp {
 public:
  void Start(zarnovel::IShellServices&) override {}
  void Stop() override {}
};

}  // namespace

ZARNOVEL_MODULE("Zarnovel.Game");
ZARNOVEL_EXPORT_TYPE("Zarnovel.Lobby", Lobby);
