// Process-wide state of the game code loader, reset between tests.

#include <mutex>
#include <string>
#include <utility>

#include "core/boot/game_loader.hpp"
#include "platform/engine.hpp"

namespace zarnovel::core {
namespace {

constexpr const char* kGomulu = "embedded";

struct State {
  std::mutex lock;  // read by telemetry and diagnostics from any thread
  std::string loadedPackageVersion = kGomulu;
};

State& S() {
  static State state;
  return state;
}

const platform::ResetHook kReset{[] {
  auto& s = S();
  std::lock_guard guard(s.lock);
  s.loadedPackageVersion = kGomulu;
}};

}  // namespace

std::string GameLoader::LoadedPackageVersion() {
  auto& s = S();
  std::lock_guard guard(s.lock);
  return s.loadedPackageVersion;
}

void GameLoader::SetLoadedPackageVersion(std::string surum) {
  auto& s = S();
  std::lock_guard guard(s.lock);
  s.loadedPackageVersion = std::move(surum);
}

}  // namespace zarnovel::core
