/*
 * Turns a failed preference save into a console error, if an engine is running, and a telemetry
 * event. The event only joins the in-memory queue, so reporting a full disk does not need the
 * disk.
 */
#include "core/package/tercih_kaydet.hpp"

#include <string>

#include "core/package/paket_telemetri.hpp"
#include "platform/engine.hpp"

namespace zarnovel::core {

bool TercihKaydet(platform::Prefs& prefs, std::string_view etiket, std::string_view ne) {
  if (prefs.Save()) return true;
  TercihKaydedilemedi(etiket, ne);
  return false;
}

void TercihKaydedilemedi(std::string_view etiket, std::string_view ne) {
  if (auto* engine = platform::Engine::TryCurrent())
    engine->console.Error(std::string(etiket) + " tercihler kaydedilemedi (" + std::string(ne) +
                          ") — disk dolu ya da yazılamıyor.");
  PaketTelemetri::Olay("tercih_kaydedilemedi", std::string(ne));
}

}  // namespace zarnovel::core
