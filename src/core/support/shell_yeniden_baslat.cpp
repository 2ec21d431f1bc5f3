#include "core/support/shell_yeniden_baslat.hpp"

#include <exception>
#include <string>

#include "core/boot/patch_screen.hpp"
#include "core/package/paket_telemetri.hpp"
#include "core/support/shell_log.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "shell/shell_runtime.hpp"
#include "shell/text.hpp"

namespace zarnovel::core {
namespace {

constexpr const char* kVarsayilanMesaj = "İşlem uygulanacak. Uygulama kapanıyor…";
constexpr const char* kCalistiriciYok = "kabuk çalıştırıcısı yok";

struct State {
  bool kapaniyor = false;
};

State& S() {
  static State state;
  return state;
}

const platform::ResetHook kReset{[] { S() = State{}; }};

// Counts real frame time, so a paused game (time scale 0) still quits on time.
Routine Bekle() {
  double sayac = 0;
  while (sayac < ShellYenidenBaslat::BeklemeSaniye) {
    co_await NextFrame();
    sayac += platform::Engine::Current().time.UnscaledDeltaTime();
  }
  try {
    auto& engine = platform::Engine::Current();
    engine.console.Warning("[Restart] uygulama kapatılıyor (kurtarma isteği uygulanacak).");
    engine.Quit();
  } catch (...) {
    S().kapaniyor = false;
    ShellLog::Hata("kapanis_hata", InnermostMessage(std::current_exception()));
  }
}

}  // namespace

bool ShellYenidenBaslat::Kapaniyor() {
  return S().kapaniyor;
}

void ShellYenidenBaslat::Kapat(const std::optional<std::string>& mesaj) {
  auto& s = S();
  if (s.kapaniyor) return;
  // The wait runs on the shell's runner. Without one nothing would ever quit,
  // and a shutdown marked as under way would refuse every later request.
  ShellRuntime::Ensure();
  if (!ShellRuntime::Instance()) {
    if (auto* engine = platform::Engine::TryCurrent())
      engine->console.Error(std::string("[Restart] kapanış başlatılamadı: ") + kCalistiriciYok);
    ShellLog::Hata("kapanis_hata", kCalistiriciYok);
    return;
  }
  s.kapaniyor = true;
  ShellLog::Boot("kontrollu_kapanis", "quit");
  PaketTelemetri::Olay("kontrollu_kapanis", std::string("quit"));
  PaketTelemetri::Gonder();
  PatchScreen::SetStatus(text::IsNullOrWhiteSpace(mesaj) ? std::string(kVarsayilanMesaj) : *mesaj);
  ShellRuntime::Calistir(Bekle());
}

}  // namespace zarnovel::core
