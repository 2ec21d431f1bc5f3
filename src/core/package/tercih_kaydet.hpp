#pragma once
// Saving the preference entries the package road depends on (crash counter,
// blacklist, generation, recovery request, install id). A full or read-only
// disk must not fail silently there: a crash counter that never reaches the
// disk never blacklists the version that crashes.

#include <string_view>

#include "platform/prefs.hpp"

namespace zarnovel::core {

// Saves `prefs`. On failure: the console error `etiket` + " tercihler
// kaydedilemedi (" + `ne` + ") — disk dolu ya da yazılamıyor." and the telemetry
// event "tercih_kaydedilemedi" with `ne` as reason; false.
bool TercihKaydet(platform::Prefs& prefs, std::string_view etiket, std::string_view ne);
// The console error and telemetry of a failed save alone (a save made on a worker).
void TercihKaydedilemedi(std::string_view etiket, std::string_view ne);

}  // namespace zarnovel::core
