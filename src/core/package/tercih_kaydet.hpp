#pragma once
// Saving the preference entries the package road depends on (crash counter,
// blacklist, generation, recovery request, install id). A full or read-only
// disk must not fail silently there: a crash counter that never reaches the
// disk never blacklists the version that crashes.

#include <future>
#include <string_view>

#include "platform/prefs.hpp"

namespace zarnovel::core {

// Saves `prefs` on a worker (the sync can take longer than a frame; saves land
// in the order they were asked for). On failure, when it is known: the console
// error `etiket` + " tercihler kaydedilemedi (" + `ne` + ") — disk dolu ya da
// yazılamıyor." and the telemetry event "tercih_kaydedilemedi" with `ne` as reason.
void TercihKaydet(platform::Prefs& prefs, std::string_view etiket, std::string_view ne);
// Says so as above when the save `kayit` (made on a worker) fails: at once when it
// has already ended, else from a routine that waits for it frame by frame.
void KayitBekle(std::shared_future<bool> kayit, std::string_view etiket, std::string_view ne);
// The console error and telemetry of a failed save alone.
void TercihKaydedilemedi(std::string_view etiket, std::string_view ne);

}  // namespace zarnovel::core
