// One package install in a real desktop engine, measured from the outside:
// wall time of the install, the work time of every main-thread frame while it
// runs, and the peak resident set of the process. Prints one JSON line.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "core/package/paket_kurulum.hpp"
#include "core/package/paket_manifest.hpp"
#include "platform/desktop/desktop_engine.hpp"
#include "platform/file_util.hpp"
#include "shell/shell_runtime.hpp"

using namespace zarnovel;

namespace {

long PeakRssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Installs the package a manifest names and reports the figures."};
  platform::desktop::DesktopOptions options;
  std::string manifestFile;
  cli.add_option("--app", options.appDir, "app folder whose AppConfig points at the package server")
      ->required();
  cli.add_option("--data", options.dataDir, "persistent data folder")->required();
  cli.add_option("--manifest", manifestFile, "the manifest.json to install")->required();
  CLI11_PARSE(cli, argc, argv);

  auto text = platform::ReadFile(manifestFile);
  std::string error;
  auto manifest = text ? core::PaketManifest::Parse(*text, error) : std::nullopt;
  if (!manifest) {
    std::fprintf(stderr, "cannot read manifest %s: %s\n", manifestFile.c_str(), error.c_str());
    return 2;
  }

  auto engine = platform::desktop::MakeDesktopEngine(options);
  engine->console.SetOutput({});  // the figures are the output
  platform::EngineScope scope(*engine);
  ShellRuntime::Ensure();

  std::optional<core::KurulumDurum> result;
  const auto start = std::chrono::steady_clock::now();
  ShellRuntime::Calistir(core::PaketKurulum::Kur(core::PaketKarar::Uygun(*manifest, true),
                                                 [&](core::KurulumDurum d) { result = d; }));
  platform::desktop::FrameStats stats;
  auto next = std::chrono::steady_clock::now();
  while (!result) {
    const auto before = std::chrono::steady_clock::now();
    engine->Frame();
    const auto after = std::chrono::steady_clock::now();
    stats.workSeconds.push_back(std::chrono::duration<double>(after - before).count());
    next += std::chrono::microseconds(16667);
    if (next > after)
      std::this_thread::sleep_until(next);
    else
      next = after;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "{\"result\":\"%s\",\"wall_s\":%.3f,\"frames\":%zu,\"longest_ms\":%.3f,\"p99_ms\":%.3f,"
      "\"peak_rss_kib\":%ld}\n",
      std::string(core::KurulumDurumAdi(*result)).c_str(), wall, stats.workSeconds.size(),
      stats.Longest() * 1e3, stats.Percentile(0.99) * 1e3, PeakRssKib());
  return *result == core::KurulumDurum::Tamam ? 0 : 1;
}
