/*
 * Reports a failed preference save once its result is known: TercihKaydet starts the save and
 * KayitBekle follows it without blocking the main thread.
 */
#include "core/package/tercih_kaydet.hpp"

#include <future>
#include <string>

#include "core/package/paket_telemetri.hpp"
#include "platform/engine.hpp"
#include "shell/future_ready.hpp"
#include "shell/shell_runtime.hpp"

namespace zarnovel::core {

void TercihKaydet(platform::Prefs& prefs, std::string_view etiket, std::string_view ne) {
  KayitBekle(prefs.SaveInBackground(), etiket, ne);
}

void KayitBekle(std::shared_future<bool> kayit, std::string_view etiket, std::string_view ne) {
  if (Ready(kayit)) {
    if (!kayit.get()) TercihKaydedilemedi(etiket, ne);
    return;
  }
  // The lambda captures nothing and takes its values as parameters, because those live in the
  // coroutine's frame; captures or string views could be gone before the wait ends.
  ShellRuntime::Calistir([](std::shared_future<bool> k, std::string e, std::string n) -> Routine {
    co_await WaitUntil([&k] { return Ready(k); });
    if (!k.get()) TercihKaydedilemedi(e, n);
  }(std::move(kayit), std::string(etiket), std::string(ne)));
}

void TercihKaydedilemedi(std::string_view etiket, std::string_view ne) {
  // Without a current engine the console line is skipped, but the event is still queued.
  if (auto* engine = platform::Engine::TryCurrent())
    engine->console.Error(std::string(etiket) + " tercihler kaydedilemedi (" + std::string(ne) +
                          ") — disk dolu ya da yazılamıyor.");
  PaketTelemetri::Olay("tercih_kaydedilemedi", std::string(ne));
}

}  // namespace zarnovel::core
