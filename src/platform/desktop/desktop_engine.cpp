#include "platform/desktop/desktop_engine.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include "platform/desktop/curl_web.hpp"
#include "platform/desktop/dl_code_loader.hpp"
#include "platform/desktop/push_inbox.hpp"
#include "platform/java.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"
#include "platform/sim/sim_messaging.hpp"
#include "platform/web.hpp"

namespace zarnovel::platform::desktop {
namespace {

// Borrowed and not cleared here, so the engine must outlive any signal that can still arrive.
// Atomic, because the handler can interrupt at any point.
std::atomic<Engine*> g_signal_engine{nullptr};

extern "C" void OnQuitSignal(int) {
  if (auto* e = g_signal_engine.load()) e->Quit();
}

}  // namespace

std::unique_ptr<Engine> MakeDesktopEngine(const DesktopOptions& options,
                                          const JavaSideFactory& java) {
  EngineParts parts;
  parts.realClock = SteadySeconds;
  parts.folders.persistentData = options.dataDir;
  parts.folders.temporaryCache = options.dataDir / ".cache";
  parts.folders.streamingAssets = options.appDir / "streaming";
  parts.folders.resources = options.appDir / "resources";
  std::error_code ec;
  std::filesystem::create_directories(parts.folders.persistentData, ec);
  std::filesystem::create_directories(parts.folders.temporaryCache, ec);
  parts.app = LoadAppIdentity(options.appDir / "app.json");
  if (options.platform) parts.app.platform = *options.platform;
  parts.prefs = std::make_unique<FilePrefs>(options.dataDir / "prefs.json");
  parts.web = MakeCurlWebClient();
  parts.codeLoader = MakeDlCodeLoader();
  // The desktop plays an Android device through the simulated Java side; other
  // platforms have no Java bridge at all.
  if (parts.app.platform == "android") {
    if (java) {
      parts.java = java(parts.app);
    } else {
      auto sim = std::make_unique<sim::SimJavaVm>();
      sim::AndroidSetup android;
      android.app = parts.app;
      sim->InstallAndroid(android);
      parts.java = std::move(sim);
    }
    // The messaging service keeps the device's token across starts, as a phone does.
    // A new one is synced on the service's thread before the service answers
    // anything: on disk before the game can have it, and no frame waits for it.
    const auto kept = KeptDeviceToken(options.dataDir);
    auto messaging = std::make_unique<sim::SimMessaging>(kept.value_or(""));
    if (!kept)
      messaging->OnServiceThread(
          [dir = options.dataDir, token = messaging->Token()] { KeepDeviceToken(dir, token); });
    parts.messaging = std::move(messaging);
  } else {
    parts.java = std::make_unique<JavaVm>();
  }
  parts.consoleOutput = StderrOutput();
  parts.auth = options.auth;
  return std::make_unique<Engine>(std::move(parts));
}

double FrameStats::Median() const {
  return Percentile(0.5);
}

// Nearest rank with p from 0 to 1; adding 0.5 before the cast rounds. Four samples at p = 0.5 give
// 1.5 + 0.5 = 2, the third smallest, without averaging the middle two.
double FrameStats::Percentile(double p) const {
  if (workSeconds.empty()) return 0;
  auto sorted = workSeconds;
  std::sort(sorted.begin(), sorted.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

double FrameStats::Longest() const {
  return workSeconds.empty() ? 0 : *std::max_element(workSeconds.begin(), workSeconds.end());
}

FrameStats RunFrameLoop(Engine& engine, const LoopLimits& limits) {
  FrameStats stats;
  const double start = SteadySeconds();
  double next = start;
  std::uint64_t frames = 0;
  while (!engine.hasQuit()) {
    const double before = SteadySeconds();
    engine.Frame();
    const double after = SteadySeconds();
    stats.workSeconds.push_back(after - before);
    ++frames;
    // Tested after the frame, so even a limit of 0 runs one frame. The frame that delivers the
    // quit is timed as well.
    if ((limits.frames && frames >= *limits.frames) ||
        (limits.seconds && after - start >= *limits.seconds))
      engine.Quit();
    if (engine.quitRequested() && !engine.hasQuit()) continue;  // one more frame delivers the quit
    const int fps = engine.time.TargetFrameRate() > 0 ? engine.time.TargetFrameRate() : 60;
    // Advances from the planned time, not from now, so sleep overshoot does not add up. At 50 fps,
    // a frame ending 5 ms into its 20 ms slot sleeps 15 ms.
    next += 1.0 / fps;
    const double now = SteadySeconds();
    if (next > now)
      std::this_thread::sleep_for(std::chrono::duration<double>(next - now));
    else
      next = now;  // a long frame does not make the following ones rush
  }
  return stats;
}

void QuitOnSignals(Engine& engine) {
  g_signal_engine.store(&engine);
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal: the player is gone as surely as with a closed window.
  sigaction(SIGHUP, &action, nullptr);
}

}  // namespace zarnovel::platform::desktop
