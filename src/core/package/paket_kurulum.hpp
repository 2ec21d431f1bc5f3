#pragma once
// Installs a newer game package into the store.
//
// One run picks the code files of the signed manifest and brings each into the
// staging folder of its version: a file already staged by an interrupted run
// is kept, a file the active package already holds is taken over (hard-linked,
// or copied where a link cannot be made), the rest is downloaded (streamed to
// disk and hashed on the fly). Every file is checked against its SHA-256; only
// when all are in place and synced is the completion record written and the
// folder swapped in.
//
// The downloads go one after another over one connection, each queued on the
// network thread behind the one before (up to a few hundred ahead), so no frame
// passes between two files, however small; the web layer writes and hashes
// each body on threads of its own while the next bytes arrive.
// Files that may be taken locally are checked ahead, several at once; a check
// that finds a file must be downloaded sends it from its worker at once. The
// routine takes the files up in manifest order; console lines and progress
// come in that order too.
//
// The routine runs on the main thread and never blocks a frame on file work:
// hashing, linking, copying and syncing run on worker threads while the routine
// waits frame by frame, and each worker hands its result back through an atomic
// flag. Each file is synced as soon as it is in staging, on several threads
// whose syncs share the journal's commits, while the next ones arrive. Once
// every file is sent or taken, a worker waits for the last downloads and makes
// staging durable, writes the record and swaps as soon as they check out, so
// the result is reported on the next frame; the old package, parked by the
// swap, is deleted after that. Stopping the routine stops the workers at their
// next chunk and joins them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/package/paket_manifest.hpp"
#include "zarnovel/routine.hpp"

namespace zarnovel::core {

enum class KurulumDurum {
  Tamam = 0,  // every file in place and verified, marked complete and swapped in
  Ag = 1,     // a download ended with a connection failure
  Bozuk = 2,  // a file failed twice, or marking complete or swapping failed
};

// "Tamam", "Ag", "Bozuk".
std::string_view KurulumDurumAdi(KurulumDurum durum);

// Outcome of one download.
struct DosyaSonuc {
  bool Ulasildi = false;  // the server was reached, or the failure was on the device
  std::optional<std::string> Hata;
};

class PaketKurulum {
 public:
  static constexpr int TimeoutSaniye = 60;
  static constexpr int DenemeSayisi = 2;
  static constexpr float BaslaProgress = 0.10f;
  static constexpr float BitisProgress = 0.62f;

  using SonucIsleyici = std::function<void(KurulumDurum)>;

  // The installation as a routine for the shell runner; `sonuc` is called once at its end.
  static Routine Kur(PaketKarar karar, SonucIsleyici sonuc);

  // The manifest's code files that can be installed, in manifest order.
  static std::vector<PaketDosya> Secilenler(const PaketManifest* manifest, bool hotKod);
  // The relative path can be used under a package folder without leaving it.
  static bool YolGuvenli(const std::optional<std::string>& path);
  // Where the same file lies in the active package of version `yukluSurum`.
  static std::optional<std::string> ActiveKarsiligi(const std::optional<std::string>& path,
                                                    const std::optional<std::string>& yukluSurum);

  // Moves the loading bar through the download band; the status text changes
  // only when the whole percentage does.
  static void Ilerleme(std::int64_t inen, std::int64_t toplam);

  // The result of the last finished run; nothing before the first.
  static std::optional<KurulumDurum> SonDurum();
  // True while a run is under way (stays set when a run is stopped from outside).
  static bool Calisiyor();

  // Time-out of one file download. Tests shorten it; a reset restores `TimeoutSaniye`.
  static void ZamanAsimiAyarla(double saniye);
};

}  // namespace zarnovel::core
