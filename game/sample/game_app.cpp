// The sample game: the entry class "Zarnovel.GameApp" of module "Zarnovel.Game".
// On Start it opens its first scene, the lobby; on Stop it lets go of the shell.

#include "zarnovel/game_app.hpp"

#include <memory>
#include <optional>
#include <string>

#include "rules/rules.hpp"
#include "sample_auth.hpp"
#include "sample_avatar.hpp"
#include "sample_chat.hpp"
#include "sample_device.hpp"
#include "sample_screen.hpp"
#include "sample_table.hpp"
#include "zarnovel/engine.hpp"
#include "zarnovel/module.hpp"
#include "zarnovel/services.hpp"

namespace {

constexpr const char* kFirstScene = "Lobi";

class SampleGameApp final : public zarnovel::IGameApp {
 public:
  void Start(zarnovel::IShellServices& services) override {
    // A non-null pointer marks the game as started: Stop returns at once while it is null, so a
    // Stop before Start, or a second one, does nothing.
    services_ = &services;
    const auto& version = services.Device().PackageVersion();
    // Without a package version the log shows "(yok)"; the 0 asks for the hand of a player who is
    // not the dealer.
    zarnovel::engine::Log("[Zarnovel.Game] başladı: paket " + version.value_or("(yok)") + ", " +
                          std::to_string(zarnovel_rules_tile_count()) + " taş, el " +
                          std::to_string(zarnovel_rules_hand_size(0)));
    zarnovel::engine::LoadScene(kFirstScene);
    device_ = std::make_unique<sample::SampleDevice>(services);
    auth_ = std::make_unique<SampleAuth>(services);
    avatar_ = std::make_unique<sample::SampleAvatar>(services);
    table_ = std::make_unique<sample::SampleTable>(services);
    chat_ = std::make_unique<sample::SampleChat>();
    // Built last because it takes references to the table and avatar objects, which must exist by
    // now.
    screen_ = std::make_unique<sample::SampleScreen>(services, *table_, *avatar_);
  }

  void Stop() override {
    if (!services_) return;
    // The screen goes first, since it was given references to the table and the avatar. The shell
    // must still be alive here: SampleAuth's destructor calls it to take its handler back.
    screen_.reset();
    device_.reset();
    auth_.reset();
    avatar_.reset();
    table_.reset();
    chat_.reset();
    services_ = nullptr;
    zarnovel::engine::Log("[Zarnovel.Game] durdu");
  }

 private:
  zarnovel::IShellServices* services_ = nullptr;
  std::unique_ptr<sample::SampleDevice> device_;
  std::unique_ptr<SampleAuth> auth_;
  std::unique_ptr<sample::SampleAvatar> avatar_;
  std::unique_ptr<sample::SampleTable> table_;
  std::unique_ptr<sample::SampleChat> chat_;
  // Declared after table_ and avatar_, so it is also destroyed before them when no Stop came
  // first.
  std::unique_ptr<sample::SampleScreen> screen_;
};

}  // namespace

ZARNOVEL_MODULE("Zarnovel.Game");
ZARNOVEL_EXPORT_TYPE("Zarnovel.GameApp", SampleGameApp);
