#pragma once
// The controlled shutdown: ends the app in an orderly way so that a stored
// recovery request is applied at the next start. Records the shutdown in the
// boot log and in telemetry (the queue is flushed, not awaited), shows a message
// on the loading screen, waits two seconds of real time and quits. The user
// starts the app again by hand. Main thread only.

#include <optional>
#include <string>

namespace zarnovel::core {

class ShellYenidenBaslat {
 public:
  // Real (unscaled) seconds between the request and quitting.
  static constexpr double BeklemeSaniye = 2.0;
  // A controlled shutdown is available on this platform.
  static constexpr bool Destekleniyor = true;

  // A shutdown is under way.
  static bool Kapaniyor();
  // Starts the shutdown; a second call while one is under way does nothing. A
  // blank message shows "İşlem uygulanacak. Uygulama kapanıyor…". Where no shell
  // runner can exist the request fails at once (crash log "kapanis_hata" and a
  // console error) and nothing is marked, so a later request can still succeed.
  static void Kapat(const std::optional<std::string>& mesaj = std::nullopt);
};

}  // namespace zarnovel::core
