// A game whose handlers fail: each of its pause, focus, quit and back-button
// handlers logs that it ran and then throws, and so does its routine on its
// first frame. Its Stop logs "[Zarnovel.Game] durdu" each time it is called.

#include "zarnovel/game_app.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include "zarnovel/engine.hpp"
#include "zarnovel/module.hpp"
#include "zarnovel/routine.hpp"
#include "zarnovel/services.hpp"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  zarnovel::engine::Log("[Zarnovel.Game] " + what + " çalıştı");
  throw std::runtime_error(what + " patladı");
}

zarnovel::Routine FailNextFrame() {
  co_await zarnovel::NextFrame();
  Fail("rutin");
}

class FailingGameApp final : public zarnovel::IGameApp {
 public:
  void Start(zarnovel::IShellServices& services) override {
    services.AddPauseChanged([](bool) { Fail("pause"); });
    services.AddFocusChanged([](bool) { Fail("focus"); });
    services.AddQuitting([] { Fail("quit"); });
    services.AddBackPressed([] { Fail("back"); });
    runner_ = std::make_unique<zarnovel::FrameRunner>();
    runner_->Start(FailNextFrame());
  }
  void Stop() override { zarnovel::engine::Log("[Zarnovel.Game] durdu"); }

 private:
  std::unique_ptr<zarnovel::FrameRunner> runner_;
};

}  // namespace

ZARNOVEL_MODULE("Zarnovel.Game");
ZARNOVEL_EXPORT_TYPE("Zarnovel.GameApp", FailingGameApp);
