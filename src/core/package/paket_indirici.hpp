#pragma once
// The update check: once per run of the boot flow, asks the package server
// whether this app may still run (the platform's mandatory-update notice) and
// whether a newer package exists for this shell generation (the manifest).
// Both documents carry a detached signature over their exact bytes; nothing is
// read from a document before its signature holds.
//
// The check never shows an error itself: every failure ends as a decision with
// a reason (`SonKarar`), a telemetry event and a console line, and the boot flow
// goes on with what is installed. A notice that is unsigned, badly signed or
// unreadable is ignored, so a damaged notice can never lock players out.
//
// This class also owns the package server's addresses (platform folder,
// generation folder) and the app's Android version code, which the store, the
// telemetry and support read too.
//
// Main thread only; the downloads are web requests waited for frame by frame.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/package/paket_manifest.hpp"
#include "zarnovel/routine.hpp"

namespace zarnovel::core {

// What one document download brought back.
struct IndirmeSonuc {
  std::optional<std::string> Veri;  // the body; nothing when empty or failed
  std::optional<std::string> Hata;  // why there is no body
  long Kod = 0;                     // the response status; 0 when no answer arrived
};

class PaketIndirici {
 public:
  // Time-out of each document download, in seconds.
  static constexpr int TimeoutSaniye = 5;
  // Loading-bar value while the check runs.
  static constexpr float AramaProgress = 0.07f;
  // Bounds on documents held in memory, far above any real one (a manifest of
  // ten thousand files is about 2 MiB; a signature is 88 bytes): a server that
  // never ends its answer cannot fill the memory within the time-out.
  static constexpr std::uint64_t BelgeSiniri = std::uint64_t{16} << 20;  // manifest, notice
  static constexpr std::uint64_t KisaBelgeSiniri = 64 << 10;             // signatures, hashes

  // "iOS" on Apple phones, "Android" everywhere else (the editor and desktop included):
  // the platform folder on the package server.
  static std::string PlatformKlasoru();
  // "ios" on Apple phones, "android" everywhere else: what manifests name.
  static std::string PlatformAdi();
  // "p" + the shell generation.
  static std::string KabukKlasoru();
  // The configured package base address without trailing "/", then "/" + PlatformKlasoru().
  static std::string PlatformKokUrl();
  // PlatformKokUrl() + "/" + KabukKlasoru(): manifests and package files live here.
  static std::string PaketKokUrl();

  // Runs the check and leaves the decision in SonKarar(). Once it has run, later
  // calls end at once until Sifirla().
  static Routine ManifestKontrol();
  // Lets the check run again and empties the last decision.
  static void Sifirla();
  // The last decision; `Bilinmiyor` until a check ends.
  static PaketKarar SonKarar();

  // Judges the notice and its signature text (empty = no signature): a decision
  // only when the notice forbids this app.
  static std::optional<PaketKarar> ZorunluDegerlendir(std::string_view json, std::string_view imza);
  // The decision table for a manifest whose signature already held.
  static PaketKarar Degerlendir(PaketManifest manifest);

  // The app's Android version code, read once per process through the Java bridge;
  // 0 when it cannot be read (with a console warning and a telemetry event).
  static int CihazApkKodu();

  // A downloaded document as text: UTF-8 (ill-formed bytes become U+FFFD) without
  // a leading byte-order mark.
  static std::string MetinOku(std::string_view bytes);

  // One GET with the time-out and no caching; fills `sonuc` when it ends. A body
  // longer than `sinir` bytes counts as no body.
  static Routine Indir(std::string url, IndirmeSonuc& sonuc, std::uint64_t sinir = BelgeSiniri);
};

}  // namespace zarnovel::core
