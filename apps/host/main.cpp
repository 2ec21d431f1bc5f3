// zarnovel-host: the shell on a desktop, playing an Android device.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "platform/desktop/desktop_engine.hpp"
#include "platform/engine.hpp"

using namespace zarnovel;

int main(int argc, char** argv) {
  CLI::App cli{"Runs the shell over an installed app folder and a persistent data folder."};
  platform::desktop::DesktopOptions options;
  platform::desktop::LoopLimits limits;
  bool stats = false;
  std::string platformName;
  cli.add_option("--app", options.appDir, "the installed app folder (app.json, resources/, streaming/)")
      ->required()
      ->check(CLI::ExistingDirectory);
  cli.add_option("--data", options.dataDir, "the persistent data folder (created when missing)")
      ->required();
  auto* frames = cli.add_option("--frames", limits.frames, "quit after this many frames");
  cli.add_option("--seconds", limits.seconds, "quit after this many seconds")->excludes(frames);
  cli.add_option("--platform", platformName, "platform the app reports")
      ->check(CLI::IsMember({"android", "ios", "other"}));
  cli.add_flag("--stats", stats, "print frame-time figures at exit");
  CLI11_PARSE(cli, argc, argv);
  if (!platformName.empty()) options.platform = platformName;

  auto engine = platform::desktop::MakeDesktopEngine(options);
  platform::EngineScope scope(*engine);
  platform::desktop::QuitOnSignals(*engine);

  engine->world.Boot("Boot");
  const auto figures = platform::desktop::RunFrameLoop(*engine, limits);

  if (stats) {
    std::printf("frames=%zu median_ms=%.3f p99_ms=%.3f longest_ms=%.3f\n",
                figures.workSeconds.size(), figures.Median() * 1e3, figures.Percentile(0.99) * 1e3,
                figures.Longest() * 1e3);
  }
  return 0;
}
