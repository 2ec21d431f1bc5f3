#include "core/package/paket_indirici.hpp"

#include <cstdint>
#include <exception>

#include "core/package/paket_platform.hpp"
#include "core/package/paket_telemetri.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/java.hpp"
#include "shell/app_config.hpp"
#include "zarnovel/shell_info.hpp"

namespace zarnovel::core {
namespace {

struct State {
  int apkKodu = -1;
  bool okundu = false;  // read once per process, a failure (0) included
};

State& S() {
  static State state;
  return state;
}

const platform::ResetHook kReset{[] { S() = State{}; }};

}  // namespace

std::string PaketIndirici::PlatformKlasoru() {
  return PaketPlatform::Klasoru();
}
std::string PaketIndirici::PlatformAdi() {
  return PaketPlatform::Adi();
}
std::string PaketIndirici::KabukKlasoru() {
  return "p" + std::to_string(ShellInfo::Build);
}

std::string PaketIndirici::PlatformKokUrl() {
  std::string base = AppConfig::Instance().paketBaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + PlatformKlasoru();
}

std::string PaketIndirici::PaketKokUrl() {
  return PlatformKokUrl() + "/" + KabukKlasoru();
}

int PaketIndirici::CihazApkKodu() {
  auto& s = S();
  if (s.okundu) return s.apkKodu;
  s.okundu = true;
  try {
    const auto& java = platform::Engine::Current().java();
    const platform::JavaObject activity = java.FindClass(platform::kPlayerActivityClass)
                                              .GetStatic<platform::JavaObject>("currentActivity");
    const auto manager = activity.Call<platform::JavaObject>("getPackageManager");
    const auto ad = activity.Call<std::string>("getPackageName");
    const auto bilgi = manager.Call<platform::JavaObject>("getPackageInfo", ad, std::int32_t{0});
    s.apkKodu = bilgi.Get<std::int32_t>("versionCode");
  } catch (...) {
    const std::string mesaj = InnermostMessage(std::current_exception());
    platform::Engine::Current().console.Warning("[Paket] versionCode okunamadı: " + mesaj);
    PaketTelemetri::Olay("version_code_okunamadi", mesaj);
    s.apkKodu = 0;
  }
  return s.apkKodu;
}

}  // namespace zarnovel::core
