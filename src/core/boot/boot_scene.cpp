/*
 * Hands the world two start-up hooks and a scene factory; the factory runs when the world builds
 * the scene, and creates the loading screen and then the entry object.
 */
#include "core/boot/boot_scene.hpp"

#include "core/boot/game_bootstrap.hpp"
#include "core/boot/game_loader.hpp"
#include "core/boot/patch_screen_view.hpp"
#include "core/support/shell_log.hpp"
#include "platform/engine.hpp"

namespace zarnovel::core {

void BootScene::BaslangicKancalariniEkle(platform::World& world) {
  world.AddStartupHook([] { ShellLog::Kur(); });
  world.AddStartupHook([] { GameLoader::EnsureStarted(); });
}

void BootScene::SahneyiKaydet(platform::World& world) {
  world.RegisterScene(Ad, [](platform::World& w) {
    auto& screen = platform::Engine::Current().ui();
    // The view is created first because the entry object takes its address, which
    // GameBootstrap::Awake later attaches to PatchScreen.
    auto& view = w.CreateObject(EkranNesnesi)
                     .AddComponent<PatchScreenView>(PatchScreenView::BuildCanvas(screen));
    w.CreateObject(GirisNesnesi).AddComponent<GameBootstrap>(&view);
  });
}

void BootScene::Kur(platform::World& world) {
  BaslangicKancalariniEkle(world);
  SahneyiKaydet(world);
}

}  // namespace zarnovel::core
