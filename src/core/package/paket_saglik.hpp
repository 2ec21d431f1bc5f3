#pragma once
// Package health: protects players from a downloaded package that keeps failing.
//
// Every start that is about to load a downloaded version's code counts one
// attempt for that version (Deneme), and the count is saved before the code
// loads, so a crash while loading still leaves it behind. A start that reaches
// the success mark clears it (Basarili). When a version has gathered `Sinir`
// attempts without success, the boot flow blacklists it (Reddet) and the update
// check never installs it again. The shell generation the store was last set up
// for lives here too, so the boot flow can tell a new shell.
//
// Everything but `Denenen` lives in the preference store and survives the
// process. Main thread only; nothing here throws, missing entries read as 0 or "".

#include <optional>
#include <string>
#include <string_view>

#include "zarnovel/routine.hpp"

namespace zarnovel::core {

class PaketSaglik {
 public:
  // Starts without the success mark after which a version counts as crashing.
  static constexpr int Sinir = 2;
  static constexpr const char* AnahtarSurum = "paket.cokme.surum";
  static constexpr const char* AnahtarSayi = "paket.cokme.sayi";
  static constexpr const char* AnahtarKara = "paket.kara";
  static constexpr const char* AnahtarKabuk = "paket.kabuk";

  // The generation recorded at the last generation change; 0 when none.
  static int GorulenKabuk();
  static void KabukGoruldu(int build);

  // The blacklisted version (one at most); "" when none.
  static std::string KaraSurum();
  // False for an empty version, else whether it is the blacklisted one (exact comparison).
  static bool Kara(std::string_view surum);

  // Counted attempts of this version; 0 when another version (or none) is counted.
  static int Sayac(std::string_view surum);
  // The version has reached the limit.
  static bool Cokuyor(std::string_view surum);

  // Counts one start attempt and saves it at once; the new count. 0 for an empty
  // version, and 0 when the count could not be saved (nothing is counted then:
  // the caller must not run that version's code unguarded).
  static int Deneme(std::string_view surum);
  // Deneme with the save on a worker while frames go on; `sayi` is set once the
  // count is on disk (0 when it could not be saved: then nothing is counted).
  static Routine DenemeKaydet(std::string surum, int& sayi);
  // Confirms this process's attempt: the counter is cleared. Nothing when none was made.
  static void Basarili();
  // Clears the counter without a message.
  static void SayaciSifirla();
  // Blacklists a version in place of any earlier one and clears the counter.
  static void Reddet(std::string_view surum, std::string_view sebep);
  // Clears counter, blacklist and the recorded generation.
  static void Temizle();

  // The version this process counted and has not yet confirmed or cleared.
  static std::optional<std::string> Denenen();
};

}  // namespace zarnovel::core
