#pragma once
// The boot flow: once per process (and again on each retry) it decides which
// build of the game runs and brings it up, in a fixed order of stages:
//
//   start          arm the success watcher, the support button, log lines
//   recovery       apply a pending recovery request
//   generation     a new shell generation resets the package store once
//   installed      read the installed package; two failed starts of it blacklist
//                  it and fall back to the embedded build (crash-loop guard)
//   update check   fetch the notice and the signed manifest into a decision
//   install        download and verify a newer package, swap it in
//   content        download the labelled content
//   code           count the start attempt of a downloaded version, load its code;
//                  a downloaded build that fails falls back to the embedded one
//   end            flush the queued telemetry
//
// Three seconds of real time after the game's first scene the start counts as
// successful: the crash counter is cleared and a success event is sent.
//
// A run ends normally, on the store screen (this app is too old), on the content
// error, or on "Oyun açılamadı" when even the embedded build fails. The error
// states offer a retry that starts the whole sequence again.
//
// Main thread only: the sequence is a stepped routine on the shell runner and the
// button actions run from the loading screen's handlers. No locks.

#include <filesystem>

namespace zarnovel::core {

class AcilisAkisi {
 public:
  // Unscaled real seconds after the first game scene before the start counts as successful.
  static constexpr double BasariGraceSaniye = 3.0;
  // The code-loading band starts at the smaller of the bar's value and this.
  static constexpr float YuklemeBarTavan = 0.7f;

  // The folder under the persistent data folder where the content-delivery system
  // keeps the remote catalogs it downloaded.
  static std::filesystem::path KatalogOnbellekKlasor();

  // Starts the sequence on the shell runner unless one has started and not been
  // reset by a retry. Returns at once.
  static void Baslat();
  // Deletes the downloaded remote catalogs, then the downloaded content bundles.
  // Failures become console warnings.
  static void OnbellekleriSil();

  // A recovery took place in this process (the crash-loop fallback ran, or an
  // applied recovery request asked to skip the remote check): every run skips the
  // update check. Never cleared.
  static bool Kurtarildi();
  // A newly installed package was taken into use in this run; a retry clears it.
  static bool Kuruldu();
  // The sequence has been started and not reset by a retry.
  static bool Basladi();
};

}  // namespace zarnovel::core
