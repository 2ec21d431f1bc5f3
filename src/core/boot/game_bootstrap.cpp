/*
 * Turns the waking of the entry object into a running boot flow. The screen is attached before the
 * loader and the flow are started, so the progress they report reaches it; pacing, rotation and
 * the log line follow.
 */
#include "core/boot/game_bootstrap.hpp"

#include <algorithm>

#include "core/boot/acilis_akisi.hpp"
#include "core/boot/game_loader.hpp"
#include "core/boot/patch_screen.hpp"
#include "core/boot/patch_screen_view.hpp"
#include "platform/engine.hpp"
#include "shell/app_config.hpp"
#include "shell/text.hpp"

namespace zarnovel::core {

// A zero denominator counts as 0 Hz and gives 60. 60000/1001 (about 59.94) rounds to 60, 90/1
// stays 90, and 144/1 is cut to 120.
int GameBootstrap::HedefKareHizi(const platform::RefreshRate& rate) {
  const float hz = rate.denominator == 0
                       ? 0.0f
                       : static_cast<float>(rate.numerator) / static_cast<float>(rate.denominator);
  return static_cast<int>(std::clamp(text::RoundHalfEven(hz), 60L, 120L));
}

void GameBootstrap::Awake() {
  auto& engine = platform::Engine::Current();
  if (patchScreen) PatchScreen::Attach(patchScreen);
  // Returns at once if the start-up hook already ran it.
  GameLoader::EnsureStarted();
  AcilisAkisi::Baslat();

  engine.time.SetVSyncCount(0);
  engine.time.SetTargetFrameRate(HedefKareHizi(engine.system.refreshRate));

  auto& o = engine.system.orientation;
  o.autorotate = true;
  o.landscapeLeft = true;
  o.landscapeRight = true;
  o.portrait = false;
  o.portraitUpsideDown = false;

  const auto& config = AppConfig::Instance();
  engine.console.Log("[Zarnovel] " + sceneLabel + " | API=" + config.apiBaseUrl.value_or("") +
                     " | LiveKit=" + config.livekitUrl +
                     " | Scene=" + engine.world.activeSceneName());
}

}  // namespace zarnovel::core
