// The room bridge's main-thread work per frame at a table of eight: this player and
// seven bots that publish their voices and speak in turn, on the simulated room
// service. A frame's work is the engine's whole frame (the shell's queue with the
// room events, the bridge's handlers, the game's runner); nothing else runs in it.
//
//   zarnovel-bench-table [--path platform|engine] [--seconds S] [--turn SECONDS]
// Prints one line: frames, median, p99 and longest frame work in microseconds, and
// how many speaker changes the game heard.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "masa/live_kit_bridge.hpp"
#include "platform/engine.hpp"
#include "platform/java.hpp"
#include "platform/media_devices.hpp"
#include "platform/prefs.hpp"
#include "platform/sim/room_token.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"
#include "platform/sim/sim_room_service.hpp"
#include "platform/time.hpp"
#include "platform/web.hpp"

using namespace zarnovel;

namespace {

constexpr const char* kUrl = "wss://rooms.bench";
constexpr const char* kRoom = "masa-bench";

class Host final : public ILiveKitBridgeHost {
 public:
  zarnovel::Runner& Runner() override { return runner; }
  bool IsMicrophoneEnabled() const override { return true; }
  bool IsWatchingVideo(const std::string&) const override { return false; }
  bool ShouldPlayRemoteAudio(const std::string&) const override { return true; }
  float RemoteAudioGain() const override { return 1.0f; }
  FrameRunner runner;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1,
                    static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Frame work of the room bridge at a table of eight."};
  std::string path = "platform";
  double seconds = 10;
  double turn = 0.25;
  cli.add_option("--path", path, "audio path: platform or engine")
      ->check(CLI::IsMember({"platform", "engine"}));
  cli.add_option("--seconds", seconds, "seconds measured at the table");
  cli.add_option("--turn", turn, "seconds each bot speaks");
  CLI11_PARSE(cli, argc, argv);

  const auto root =
      std::filesystem::temp_directory_path() / ("zv-bench-table-" + std::to_string(::getpid()));
  platform::EngineParts parts;
  parts.realClock = platform::SteadySeconds;
  parts.folders.persistentData = root / "data";
  parts.folders.temporaryCache = root / "cache";
  parts.folders.streamingAssets = root / "streaming";
  parts.folders.resources = root / "resources";
  parts.app.platform = "android";
  parts.prefs = std::make_unique<platform::MemoryPrefs>();
  parts.web = std::make_unique<platform::WebClient>();
  auto java = std::make_unique<platform::sim::SimJavaVm>();
  java->InstallAndroid({});
  parts.java = std::move(java);
  platform::Engine engine(std::move(parts));
  platform::EngineScope scope(engine);

  platform::sim::SimRoomService service(
      {.apiKey = "benchkey", .apiSecret = "bench-secret", .servers = {kUrl}});
  platform::RoomPlatformScope rooms(service, service);
  std::vector<std::string> bots;
  for (int i = 1; i <= 7; ++i) bots.push_back("bot" + std::to_string(i));
  service.SetTableScript(platform::sim::SimTableScript{bots, 0.02, turn});
  if (path == "engine") service.FailAudioSetup("bench: engine audio");

  auto host = std::make_shared<Host>();
  auto bridge = masa::LiveKitBridge::Create(host);
  int subscribed = 0;
  int speakerChanges = 0;
  bridge->AddRemoteAudioSubscribed([&](const std::string&) { ++subscribed; });
  bridge->AddSpeakersChanged([&](const std::vector<std::string>&) { ++speakerChanges; });

  const auto frameUntil = [&](const std::function<bool()>& done, double limit) {
    const double end = platform::SteadySeconds() + limit;
    while (!done() && platform::SteadySeconds() < end) {
      engine.Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };
  const auto run = [&](Routine r) {
    const auto id = host->runner.Start(std::move(r));
    return frameUntil([&] { return !host->runner.Running(id); }, 10);
  };
  bool ok = run(bridge->PrepareAudio());
  const auto token = platform::sim::MintRoomToken(
      platform::sim::RoomJoinClaims("benchkey", "player", kRoom, platform::sim::UnixNow()),
      "bench-secret");
  auto connected = LiveKitConnectResult::Error;
  ok = ok && run(bridge->Connect(kUrl, token, [&](LiveKitConnectResult r) { connected = r; }));
  auto mic = LiveKitMicResult::PublishFailed;
  ok = ok && run(bridge->PublishMicrophone([&](LiveKitMicResult r) { mic = r; }));
  ok = ok && frameUntil([&] { return subscribed == 7; }, 10);
  if (!ok || connected != LiveKitConnectResult::Ok || mic != LiveKitMicResult::Ok) {
    std::fprintf(stderr, "bench: the table did not come together (%d bots)\n", subscribed);
    return 1;
  }

  // Frames paced at 60 a second, as the host runs them.
  std::vector<double> work;
  const int before = speakerChanges;
  const double end = platform::SteadySeconds() + seconds;
  double next = platform::SteadySeconds();
  while (platform::SteadySeconds() < end) {
    const double t0 = platform::SteadySeconds();
    engine.Frame();
    work.push_back(platform::SteadySeconds() - t0);
    next += 1.0 / 60.0;
    const double wait = next - platform::SteadySeconds();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  }
  bridge->Disconnect();
  bridge->ClearRemoteMedia();
  engine.world.Clear();
  platform::ResetAllStatics();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::printf("path=%s frames=%zu median_us=%.1f p99_us=%.1f longest_us=%.1f speaker_changes=%d\n",
              path.c_str(), work.size(), Percentile(work, 0.5) * 1e6, Percentile(work, 0.99) * 1e6,
              Percentile(work, 1.0) * 1e6, speakerChanges - before);
  return 0;
}
