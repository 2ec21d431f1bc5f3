#pragma once
// What the table benchmarks share: an engine on the real clock with the simulated
// Android side, a game host for the room bridge, frames until a condition holds,
// frames paced at 60 a second, and percentiles of their work.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/curl_web.hpp"
#include "platform/engine.hpp"
#include "platform/java.hpp"
#include "platform/prefs.hpp"
#include "platform/sim/room_token.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"
#include "platform/time.hpp"
#include "platform/web.hpp"
#include "zarnovel/livekit.hpp"

namespace zarnovel::bench {

class BenchHost final : public ILiveKitBridgeHost {
 public:
  explicit BenchHost(bool watch) : watch_(watch) {}
  zarnovel::Runner& Runner() override { return runner; }
  bool IsMicrophoneEnabled() const override { return true; }
  bool IsWatchingVideo(const std::string&) const override { return watch_; }
  bool ShouldPlayRemoteAudio(const std::string&) const override { return true; }
  float RemoteAudioGain() const override { return 1.0f; }
  FrameRunner runner;

 private:
  bool watch_;
};

// The engine of one benchmark run, its folders under a temporary root.
class BenchEngine {
 public:
  explicit BenchEngine(const std::string& name)
      : root_(std::filesystem::temp_directory_path() /
              ("zv-bench-" + name + "-" + std::to_string(::getpid()))),
        engine_(Parts(root_)),
        scope_(engine_) {}
  ~BenchEngine() {
    engine_.world.Clear();
    platform::ResetAllStatics();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  platform::Engine& engine() { return engine_; }

  // Frames (with a millisecond between them) until `done`, at most `limit` seconds.
  bool FrameUntil(const std::function<bool()>& done, double limit) {
    const double end = platform::SteadySeconds() + limit;
    while (!done() && platform::SteadySeconds() < end) {
      engine_.Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  bool Run(BenchHost& host, Routine r) {
    const auto id = host.runner.Start(std::move(r));
    return FrameUntil([&] { return !host.runner.Running(id); }, 10);
  }
  // Frames paced at 60 a second, as the host runs them; the work of each, in seconds.
  // `around(frame)` runs one frame (so a caller can wrap it).
  std::vector<double> Paced(double seconds,
                            const std::function<void(const std::function<void()>&)>& around) {
    std::vector<double> work;
    work.reserve(static_cast<std::size_t>(seconds * 70) + 16);
    const double end = platform::SteadySeconds() + seconds;
    double next = platform::SteadySeconds();
    const std::function<void()> frame = [this] { engine_.Frame(); };
    while (platform::SteadySeconds() < end) {
      const double t0 = platform::SteadySeconds();
      around(frame);
      work.push_back(platform::SteadySeconds() - t0);
      next += 1.0 / 60.0;
      const double wait = next - platform::SteadySeconds();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
    return work;
  }

 private:
  static platform::EngineParts Parts(const std::filesystem::path& root) {
    platform::EngineParts parts;
    parts.realClock = platform::SteadySeconds;
    parts.folders.persistentData = root / "data";
    parts.folders.temporaryCache = root / "cache";
    parts.folders.streamingAssets = root / "streaming";
    parts.folders.resources = root / "resources";
    parts.app.platform = "android";
    parts.prefs = std::make_unique<platform::MemoryPrefs>();
    parts.web = platform::MakeCurlWebClient();
    auto java = std::make_unique<platform::sim::SimJavaVm>();
    java->InstallAndroid({});
    parts.java = std::move(java);
    return parts;
  }

  std::filesystem::path root_;
  platform::Engine engine_;
  platform::EngineScope scope_;
};

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1,
                    static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

inline std::string BenchToken(const std::string& key, const std::string& secret,
                              const std::string& identity, const std::string& room) {
  return platform::sim::MintRoomToken(
      platform::sim::RoomJoinClaims(key, identity, room, platform::sim::UnixNow()), secret);
}

}  // namespace zarnovel::bench
