// One package install in a real desktop engine, measured from the outside:
// wall time of the install, split into bringing the files (download, copy,
// verify) and making them durable (sync, record, swap); the work time of every
// main-thread frame while it runs; and the peak resident set of the process.
// Frames are paced at the rate the boot scene would choose for this display
// (or --fps), because the installer's per-file steps are tied to frames.
// Prints one JSON line.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/boot/game_bootstrap.hpp"
#include "core/boot/patch_screen.hpp"
#include "core/package/paket_kurulum.hpp"
#include "install_bench_kit.hpp"
#include "platform/desktop/desktop_engine.hpp"
#include "platform/desktop/process_memory.hpp"
#include "shell/shell_runtime.hpp"

using namespace zarnovel;

using platform::desktop::PeakRssKib;

int main(int argc, char** argv) {
  CLI::App cli{"Installs the package a manifest names and reports the figures."};
  platform::desktop::DesktopOptions options;
  std::string manifestFile;
  int fps = 0;
  cli.add_option("--app", options.appDir, "app folder whose AppConfig points at the package server")
      ->required();
  cli.add_option("--data", options.dataDir, "persistent data folder")->required();
  cli.add_option("--manifest", manifestFile, "the manifest.json to install")->required();
  cli.add_option("--fps", fps, "frames a second (default: what the boot scene sets)")
      ->check(CLI::Range(1, 1000));
  CLI11_PARSE(cli, argc, argv);

  const auto manifest = bench::ReadManifest(manifestFile);
  if (!manifest) return 2;

  auto engine = platform::desktop::MakeDesktopEngine(options);
  engine->console.SetOutput({});  // the figures are the output
  platform::EngineScope scope(*engine);
  ShellRuntime::Ensure();
  if (fps == 0) fps = core::GameBootstrap::HedefKareHizi(engine->system.refreshRate);
  const auto files = core::PaketKurulum::Secilenler(&*manifest, true).size();

  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  std::optional<core::KurulumDurum> result;
  const auto start = Clock::now();
  ShellRuntime::Calistir(core::PaketKurulum::Kur(core::PaketKarar::Uygun(*manifest, true),
                                                 [&](core::KurulumDurum d) { result = d; }));
  // The loading bar reaches the end of the download band once every file is in
  // staging and verified; what follows is sync, completion record and swap.
  std::optional<Clock::time_point> filesIn;
  platform::desktop::FrameStats stats;
  bench::FramePacer pacer(fps);
  while (!result) {
    const auto before = Clock::now();
    engine->Frame();
    const auto after = Clock::now();
    stats.workSeconds.push_back(seconds(after - before));
    if (!filesIn && core::PatchScreen::Progress() >= core::PaketKurulum::BitisProgress - 1e-4f)
      filesIn = after;
    pacer.AfterFrame(after);
  }
  const auto end = Clock::now();
  const double wall = seconds(end - start);
  const double transfer = seconds(filesIn.value_or(end) - start);
  std::printf(
      "{\"result\":\"%s\",\"files\":%zu,\"fps\":%d,\"wall_s\":%.3f,\"transfer_s\":%.3f,"
      "\"durable_s\":%.3f,\"frames\":%zu,\"longest_ms\":%.3f,\"p99_ms\":%.3f,"
      "\"peak_rss_kib\":%ld}\n",
      std::string(core::KurulumDurumAdi(*result)).c_str(), files, fps, wall, transfer,
      wall - transfer, stats.workSeconds.size(), stats.Longest() * 1e3,
      stats.Percentile(0.99) * 1e3, PeakRssKib());
  return *result == core::KurulumDurum::Tamam ? 0 : 1;
}
