// zarnovel-host: the shell on a desktop, playing an Android device.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <numeric>
#include <optional>

#include "core/boot/boot_scene.hpp"
#include "core/package/paket_imza.hpp"
#include "host_device.hpp"
#include "host_auth.hpp"
#include "platform/desktop/desktop_engine.hpp"
#include "platform/engine.hpp"
#include "platform/time.hpp"
#include "room_service_host.hpp"
#include "start_timing.hpp"
#include "terminal_photo_picker.hpp"
#include "terminal_support.hpp"
#include "terminal_view.hpp"

using namespace zarnovel;

int main(int argc, char** argv) {
  const double processStart = platform::SteadySeconds();

  CLI::App cli{"Runs the shell over an installed app folder and a persistent data folder."};
  platform::desktop::DesktopOptions options;
  platform::desktop::LoopLimits limits;
  bool stats = false;
  bool timestamps = false;
  bool plain = false;
  std::string platformName;
  cli.add_option("--app", options.appDir,
                 "the installed app folder (app.json, resources/, streaming/)")
      ->required()
      ->check(CLI::ExistingDirectory);
  cli.add_option("--data", options.dataDir, "the persistent data folder (created when missing)")
      ->required();
  auto* frames = cli.add_option("--frames", limits.frames, "quit after this many frames");
  cli.add_option("--seconds", limits.seconds, "quit after this many seconds")->excludes(frames);
  cli.add_option("--platform", platformName, "platform the app reports")
      ->check(CLI::IsMember({"android", "ios", "other"}));
  cli.add_flag("--stats", stats, "print frame-time and start-up figures at exit");
  cli.add_flag("--timestamps", timestamps,
               "put the milliseconds since start in front of every console line");
  cli.add_flag("--plain", plain, "plain progress lines even on a terminal");
  host::HostAuthOptions authOptions;
  host::AddAuthOptions(cli, authOptions);
  host::RoomServiceSettings rooms;
  cli.add_option("--room-api-key", rooms.apiKey,
                 "API key of the simulated room service (or ZARNOVEL_ROOM_API_KEY)");
  cli.add_option("--room-api-secret", rooms.apiSecret,
                 "its API secret (or ZARNOVEL_ROOM_API_SECRET; default: a local development one)");
  CLI11_PARSE(cli, argc, argv);
  if (!platformName.empty()) options.platform = platformName;

  host::HostAuth auth(authOptions, options.dataDir);
  options.auth = auth.Backend();
  auto engine = platform::desktop::MakeDesktopEngine(options);
  platform::EngineScope scope(*engine);
  auth.Attach(*engine);
  platform::desktop::QuitOnSignals(*engine);
  host::HostDevice device(*engine, options.dataDir);
  rooms.Complete();
  host::RoomServiceHost roomService(host::ConfiguredRoomServer(engine->folders.resources),
                                    std::move(rooms));

  host::StartTiming timing(*engine, processStart);
  host::TerminalView::Options view;
  view.liveLine = !plain && isatty(STDOUT_FILENO);
  if (timestamps) view.stampOrigin = processStart;
  host::TerminalView terminal(*engine, view);
  host::TerminalSupport support(*engine, {.fullScreen = view.liveLine, .write = {}});
  terminal.AddOverlay(
      {[&support] { return support.Line(); }, [&support](char key) { return support.Key(key); }});
  host::TerminalPhotoPicker photoPicker(*engine);
  terminal.AddOverlay({[&photoPicker] { return photoPicker.Line(); },
                       [&photoPicker](char key) { return photoPicker.Key(key); }});
  host::UseDevelopmentToken(*engine);
  engine->onRender = [&terminal] { terminal.AfterFrame(); };
  if (core::PaketImza::GelistirmeAnahtarinaGuveniyor())
    engine->console.Warning(
        "[PaketImza] UYARI: bu yapı geliştirme anahtarına güveniyor (keys/dev, özel yarısı "
        "depoda) — oyunculara gidecek yapıda kendi anahtarınızı verin.");

  core::BootScene::Kur(engine->world);
  engine->world.Boot(core::BootScene::Ad);
  timing.LoopStarts();
  const auto figures = platform::desktop::RunFrameLoop(*engine, limits);
  engine->onRender = nullptr;
  // The shell's process-wide state (the game instance among it) goes while the
  // engine and the game's module still exist, not in the exit handlers, where
  // the module's own statics may already be gone.
  engine->world.Clear();
  platform::ResetAllStatics();

  if (stats) {
    std::printf("frames=%zu median_ms=%.3f p99_ms=%.3f longest_ms=%.3f\n",
                figures.workSeconds.size(), figures.Median() * 1e3, figures.Percentile(0.99) * 1e3,
                figures.Longest() * 1e3);
    if (const auto t = timing.Result()) {
      const auto& w = figures.workSeconds;
      const auto upTo = std::min<std::size_t>(t->startFrame, w.size());
      const double frameWorkMs =
          std::accumulate(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(upTo), 0.0) * 1e3;
      std::printf(
          "start_ms=%.1f hold_ms=%.1f start_minus_hold_ms=%.1f start_frame=%llu "
          "shell_work_ms=%.1f\n",
          t->startMs, t->holdMs, t->startMs - t->holdMs,
          static_cast<unsigned long long>(t->startFrame), t->setupMs + frameWorkMs);
    } else {
      std::printf("start_ms=none (the game did not start)\n");
    }
  }
  return 0;
}
