// The content download the boot runs before the game starts, measured from the
// outside in a real desktop engine: the catalog step (hash gate, check, update
// against the manifest given) and then the bulk download of every bundle under
// the content label into an empty bundle cache, each timed apart.
// Prints one JSON line.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "core/boot/game_bootstrap.hpp"
#include "core/package/icerik_indirme.hpp"
#include "core/package/paket_katalog.hpp"
#include "install_bench_kit.hpp"
#include "platform/desktop/desktop_engine.hpp"
#include "shell/shell_runtime.hpp"

using namespace zarnovel;

int main(int argc, char** argv) {
  CLI::App cli{"Brings the content catalog up to a manifest, downloads the content, reports."};
  platform::desktop::DesktopOptions options;
  std::string manifestFile;
  cli.add_option("--app", options.appDir, "app folder whose AppConfig points at the package server")
      ->required();
  cli.add_option("--data", options.dataDir, "persistent data folder")->required();
  cli.add_option("--manifest", manifestFile, "the manifest.json naming the catalog")->required();
  CLI11_PARSE(cli, argc, argv);

  const auto manifest = bench::ReadManifest(manifestFile);
  if (!manifest) return 2;

  auto engine = platform::desktop::MakeDesktopEngine(options);
  engine->console.SetOutput({});  // the figures are the output
  platform::EngineScope scope(*engine);
  ShellRuntime::Ensure();
  const int fps = core::GameBootstrap::HedefKareHizi(engine->system.refreshRate);
  using Clock = std::chrono::steady_clock;
  // Frames at the boot's rate until `done`, as the boot would poll the steps.
  auto runUntil = [&](const bool& done) {
    bench::FramePacer pacer(fps);
    while (!done) {
      engine->Frame();
      pacer.AfterFrame(Clock::now());
    }
  };
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };

  bool catalogDone = false;
  bool catalogOk = false;
  const auto start = Clock::now();
  ShellRuntime::Calistir(core::PaketKatalog::Guncelle(*manifest, [&](bool ok) {
    catalogOk = ok;
    catalogDone = true;
  }));
  runUntil(catalogDone);
  const auto catalogEnd = Clock::now();

  bool downloadDone = false;
  bool downloadOk = false;
  std::string reason;
  if (catalogOk) {
    ShellRuntime::Calistir(
        core::IcerikIndirme::Indir([&](bool ok, const std::optional<std::string>& why) {
          downloadOk = ok;
          reason = why.value_or("");
          downloadDone = true;
        }));
    runUntil(downloadDone);
  }
  const auto end = Clock::now();
  if (!catalogOk || !downloadOk)
    std::fprintf(stderr, "content: %s\n",
                 catalogOk ? reason.c_str() : "the catalog could not be brought up to date");
  std::printf("{\"result\":\"%s\",\"catalog_s\":%.3f,\"download_s\":%.3f}\n",
              catalogOk && downloadOk ? "ok" : "failed", seconds(catalogEnd - start),
              seconds(end - catalogEnd));
  return catalogOk && downloadOk ? 0 : 1;
}
