#pragma once
// The desktop engine: real clock, files, network and a paced frame loop.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/engine.hpp"

namespace zarnovel::platform::desktop {

struct DesktopOptions {
  std::filesystem::path appDir;         // the installed app: app.json, resources/, streaming/
  std::filesystem::path dataDir;        // the persistent data folder
  std::optional<std::string> platform;  // overrides the app's platform ("android", "ios", "other")
  // The identity service; empty: none on this desktop.
  std::function<std::unique_ptr<AuthBackend>(Engine&)> auth;
};

// Makes the Java side of an Android app from its identity.
using JavaSideFactory = std::function<std::unique_ptr<JavaVm>(const AppIdentity&)>;

// Builds an engine over the app and data folders (creating the data folder). An Android
// app's Java side comes from `java`, the simulated one when it is empty.
std::unique_ptr<Engine> MakeDesktopEngine(const DesktopOptions& options,
                                          const JavaSideFactory& java = {});

struct FrameStats {
  std::vector<double> workSeconds;  // time spent inside each frame, not counting the pacing sleep
  double Median() const;
  double Percentile(double p) const;
  double Longest() const;
};

struct LoopLimits {
  std::optional<std::uint64_t> frames;
  std::optional<double> seconds;
};

// Drives frames at the engine's target rate (60 when unset) until the app quits
// or a limit is reached (then it quits as the app would). Returns the frame figures.
FrameStats RunFrameLoop(Engine& engine, const LoopLimits& limits);

// SIGINT, SIGTERM and SIGHUP become the engine's quit notification.
void QuitOnSignals(Engine& engine);

}  // namespace zarnovel::platform::desktop
