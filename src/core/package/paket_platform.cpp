/*
 * Picks the server folder and the manifest name from the running engine's platform string; with no
 * engine running, both are Android's.
 */
#include "core/package/paket_platform.hpp"

#include "platform/engine.hpp"

namespace zarnovel::core {
namespace {

bool AppleTelefon() {
  const auto* engine = platform::Engine::TryCurrent();
  return engine && engine->app.platform == "ios";
}

}  // namespace

std::string PaketPlatform::Klasoru() { return AppleTelefon() ? "iOS" : "Android"; }

std::string PaketPlatform::Adi() { return AppleTelefon() ? "ios" : "android"; }

}  // namespace zarnovel::core
