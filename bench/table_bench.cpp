// The room bridge's main-thread work per frame at a table of eight: this player and
// seven bots that publish their voices and speak in turn, on the simulated room
// service. A frame's work is the engine's whole frame (the shell's queue with the
// room events, the bridge's handlers, the game's runner); nothing else runs in it.
//
//   zarnovel-bench-table [--path platform|engine] [--seconds S] [--turn SECONDS]
// Prints one line: frames, median, p99 and longest frame work in microseconds, and
// how many speaker changes the game heard.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "masa/live_kit_bridge.hpp"
#include "platform/media_devices.hpp"
#include "platform/sim/sim_room_service.hpp"
#include "table_bench_kit.hpp"

using namespace zarnovel;
using bench::Percentile;

namespace {

constexpr const char* kUrl = "wss://rooms.bench";
constexpr const char* kRoom = "masa-bench";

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

  bench::BenchEngine engine("table");
  platform::sim::SimRoomService service(
      {.apiKey = "benchkey", .apiSecret = "bench-secret", .servers = {kUrl}});
  platform::RoomPlatformScope rooms(service, service);
  std::vector<std::string> bots;
  for (int i = 1; i <= 7; ++i) bots.push_back("bot" + std::to_string(i));
  service.SetTableScript(platform::sim::SimTableScript{bots, 0.02, turn, std::nullopt});
  if (path == "engine") service.FailAudioSetup("bench: engine audio");

  auto host = std::make_shared<bench::BenchHost>(false);
  auto bridge = masa::LiveKitBridge::Create(host);
  int subscribed = 0;
  int speakerChanges = 0;
  bridge->AddRemoteAudioSubscribed([&](const std::string&) { ++subscribed; });
  bridge->AddSpeakersChanged([&](const std::vector<std::string>&) { ++speakerChanges; });

  bool ok = engine.Run(*host, bridge->PrepareAudio());
  const auto token = bench::BenchToken("benchkey", "bench-secret", "player", kRoom);
  auto connected = LiveKitConnectResult::Error;
  ok = ok && engine.Run(*host, bridge->Connect(kUrl, token,
                                               [&](LiveKitConnectResult r) { connected = r; }));
  auto mic = LiveKitMicResult::PublishFailed;
  ok = ok && engine.Run(*host, bridge->PublishMicrophone([&](LiveKitMicResult r) { mic = r; }));
  ok = ok && engine.FrameUntil([&] { return subscribed == 7; }, 10);
  if (!ok || connected != LiveKitConnectResult::Ok || mic != LiveKitMicResult::Ok) {
    std::fprintf(stderr, "bench: the table did not come together (%d bots)\n", subscribed);
    return 1;
  }

  const int before = speakerChanges;
  const auto work = engine.Paced(seconds, [](const std::function<void()>& frame) { frame(); });
  bridge->Disconnect();
  bridge->ClearRemoteMedia();
  std::printf("path=%s frames=%zu median_us=%.1f p99_us=%.1f longest_us=%.1f speaker_changes=%d\n",
              path.c_str(), work.size(), Percentile(work, 0.5) * 1e6, Percentile(work, 0.99) * 1e6,
              Percentile(work, 1.0) * 1e6, speakerChanges - before);
  return 0;
}
