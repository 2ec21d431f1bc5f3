// The room bridge's main-thread work per frame while it plays four remote cameras of
// 640x480 at 30 pictures a second into textures, on the simulated room service (its
// picture thread draws them, as a decoder would). A frame's work is the engine's
// whole frame: the shell's queue with the room events, the bridge's handlers, the
// streams' update routines on the game's runner. Heap allocations are counted by
// replacing operator new in this program: those made on the main thread inside the
// measured frames, and those of every thread in the same time.
//
//   zarnovel-bench-video [--streams N] [--seconds S] [--width W] [--height H] [--fps F]
// Prints one line: frames, median, p99 and longest frame work in microseconds, the
// pictures delivered, allocations per delivered picture, and the peak RSS.
#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>

#include "masa/live_kit_bridge.hpp"
#include "platform/desktop/process_memory.hpp"
#include "platform/media_devices.hpp"
#include "platform/sim/sim_room_service.hpp"
#include "table_bench_kit.hpp"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
thread_local bool t_counting = false;
thread_local std::uint64_t t_allocations = 0;

void* Allocate(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

using namespace zarnovel;
using bench::Percentile;

namespace {

constexpr const char* kUrl = "wss://rooms.bench";
constexpr const char* kRoom = "masa-video";

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Frame work of the room bridge playing remote cameras into textures."};
  int streams = 4;
  double seconds = 10;
  int width = 640, height = 480;
  double fps = 30;
  cli.add_option("--streams", streams, "remote cameras played");
  cli.add_option("--seconds", seconds, "seconds measured");
  cli.add_option("--width", width, "picture width");
  cli.add_option("--height", height, "picture height");
  cli.add_option("--fps", fps, "pictures a second of each camera");
  CLI11_PARSE(cli, argc, argv);

  bench::BenchEngine engine("video");
  platform::sim::SimRoomService service(
      {.apiKey = "benchkey", .apiSecret = "bench-secret", .servers = {kUrl}});
  platform::RoomPlatformScope rooms(service, service);

  auto host = std::make_shared<bench::BenchHost>(true);
  auto bridge = masa::LiveKitBridge::Create(host);
  std::map<std::string, std::shared_ptr<ITexture>> textures;
  bridge->AddRemoteVideoTexture(
      [&](const std::string& id, std::shared_ptr<ITexture> t) { textures[id] = std::move(t); });

  bool ok = engine.Run(*host, bridge->PrepareAudio());
  const auto token = bench::BenchToken("benchkey", "bench-secret", "player", kRoom);
  auto connected = LiveKitConnectResult::Error;
  ok = ok && engine.Run(*host, bridge->Connect(kUrl, token,
                                               [&](LiveKitConnectResult r) { connected = r; }));
  ok = ok && engine.Run(*host, bridge->PublishMicrophone(nullptr));
  for (int i = 1; i <= streams; ++i) {
    const std::string bot = "cam" + std::to_string(i);
    service.AddBot(kUrl, kRoom, bot);
    service.BotPublishVoice(kUrl, kRoom, bot);
    service.BotPublishCamera(kUrl, kRoom, bot, {"Sim Camera", width, height, fps, 800000});
  }
  ok = ok && engine.FrameUntil([&] { return static_cast<int>(textures.size()) == streams; }, 10);
  if (!ok || connected != LiveKitConnectResult::Ok) {
    std::fprintf(stderr, "bench: the table did not come together (%zu streams)\n", textures.size());
    return 1;
  }
  const auto delivered = [&] {
    std::uint64_t n = 0;
    for (const auto& [_, t] : textures) n += t->Version();
    return n;
  };

  // A second to settle, then frames paced at 60 a second, as the host runs them.
  engine.FrameUntil([] { return false; }, 1.0);
  const std::uint64_t deliveredBefore = delivered();
  const std::uint64_t allBefore = g_allocations.load();
  t_allocations = 0;
  const auto work = engine.Paced(seconds, [](const std::function<void()>& frame) {
    t_counting = true;
    frame();
    t_counting = false;
  });
  const std::uint64_t pictures = delivered() - deliveredBefore;
  const std::uint64_t mainAllocs = t_allocations;
  const std::uint64_t allAllocs = g_allocations.load() - allBefore;
  const long rssKib = platform::desktop::PeakRssKib();

  textures.clear();
  bridge->Disconnect();
  bridge->ClearRemoteMedia();
  host->runner.StopAll();
  const double per = pictures ? 1.0 / static_cast<double>(pictures) : 0;
  std::printf(
      "streams=%d size=%dx%d frames=%zu median_us=%.1f p99_us=%.1f longest_us=%.1f "
      "pictures=%llu pictures_per_s=%.1f main_allocs=%llu main_allocs_per_picture=%.3f "
      "all_allocs=%llu all_allocs_per_picture=%.3f peak_rss_kib=%ld\n",
      streams, width, height, work.size(), Percentile(work, 0.5) * 1e6,
      Percentile(work, 0.99) * 1e6, Percentile(work, 1.0) * 1e6,
      static_cast<unsigned long long>(pictures), static_cast<double>(pictures) / seconds,
      static_cast<unsigned long long>(mainAllocs), static_cast<double>(mainAllocs) * per,
      static_cast<unsigned long long>(allAllocs), static_cast<double>(allAllocs) * per, rssKib);
  return 0;
}
