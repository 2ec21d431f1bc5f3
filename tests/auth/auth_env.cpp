/*
 * Builds a test platform around an identity backend and runs its frames until a test's condition
 * holds. The constructor hands TestPlatform a callback that turns the options into backend
 * settings, then creates the simulated sign-in on the platform's Java side, so the platform has to
 * exist first. RunUntil drives the frames and keeps the longest one's duration.
 */
#include "auth_env.hpp"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/engine.hpp"
#include "platform/sim/sim_java.hpp"

namespace zarnovel::testkit {

AuthEnv::AuthEnv(AuthEnvOptions options) {
  TestPlatformOptions p;
  p.dataFolder = options.dataFolder;
  // Captures the options by value, so the callback stays valid after the constructor's parameter
  // is gone.
  p.auth = [options](platform::Engine& engine) {
    auto rest = platform::desktop::RestAuthOptions::ForEmulator(options.address, options.apiKey);
    rest.emulator = options.emulator;
    if (!options.emulator) rest.readinessUrl.reset();
    rest.requestTimeoutSeconds = options.requestTimeoutSeconds;
    if (options.refreshMarginSeconds) rest.refreshMarginSeconds = *options.refreshMarginSeconds;
    rest.userFile = engine.folders.persistentData / platform::desktop::kAuthUserFileName;
    return platform::desktop::MakeRestAuthBackend(engine, std::move(rest));
  };
  platform_ = std::make_unique<TestPlatform>(std::move(p));
  signIn_ = std::make_unique<platform::sim::SimSignIn>(platform_->java());
  service_ = auth::ShellAuth::Ensure();
}

std::filesystem::path AuthEnv::userFile() const {
  return platform_->folders().persistentData / platform::desktop::kAuthUserFileName;
}

bool AuthEnv::RunUntil(const std::function<bool()>& done, double timeoutSeconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  // The condition is tested before the clock, so one that already holds returns true without a
  // frame.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Timed after the sleep, so the 2 ms pause doesn't count towards the longest frame.
    const auto before = std::chrono::steady_clock::now();
    platform_->RunFrames(1, 0.002);
    longest_ = std::max(
        longest_, std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
  }
  return true;
}

platform::sim::SimAccount FreshAccount(const std::string& label) {
  static std::atomic<int> n{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // The process ID separates parallel test processes, the counter separates calls that read the
  // same clock value.
  const std::string id = std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" +
                         std::to_string(n.fetch_add(1));
  return {"g-" + id, label + "." + id + "@example.com", "Oyuncu " + label,
          "https://example.com/photos/" + id + ".png"};
}

}  // namespace zarnovel::testkit
