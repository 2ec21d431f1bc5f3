#pragma once
// What a host wires into its engine before the first frame: the two start-up
// hooks (the shell log, then the game loader) and the boot scene "Boot", whose
// objects are the loading screen and the entry object that starts the boot flow.
//
//   BootScene::Kur(engine.world);
//   engine.world.Boot(BootScene::Ad);

#include "core/boot/game_loader.hpp"
#include "platform/world.hpp"

namespace zarnovel::core {

class BootScene {
 public:
  static constexpr const char* Ad = GameLoader::BootSceneName;
  static constexpr const char* EkranNesnesi = "PatchScreen";
  static constexpr const char* GirisNesnesi = "GameBootstrap";

  // Start-up hooks: ShellLog::Kur, then GameLoader::EnsureStarted.
  static void BaslangicKancalariniEkle(platform::World& world);
  // Registers the scene "Boot": the loading-screen view on its own object, then
  // the entry object with the view given to it.
  static void SahneyiKaydet(platform::World& world);
  // Both of the above.
  static void Kur(platform::World& world);
};

}  // namespace zarnovel::core
