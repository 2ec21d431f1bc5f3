#pragma once
// A short picture of this installation for support: versions, install id,
// device, which game package runs and from where, what lies on disk, the last
// update decision, the last error, free storage, network type and the shell's
// capabilities. The same facts come as named fields, as one JSON object (sent
// with support tickets and handed to the game) and as a readable text (shown on
// the support screen).
//
// Everything here only reads the rest of the shell and never throws: unknown
// numbers are -1, unknown texts empty or "yok". Main thread only.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/package/paket_manifest.hpp"
#include "zarnovel/support.hpp"

namespace zarnovel::core {

class ShellTani {
 public:
  // Most files summed when measuring one folder; a folder with more measures -1.
  static constexpr int TaramaDosyaTavan = 4000;

  using Deger = std::variant<bool, std::int64_t, std::string>;
  using AlanListesi = std::vector<std::pair<std::string, Deger>>;

  // The fields in their fixed order: apk, shellBuild, contract, kusak, kaynak,
  // aktifSurum, stagingVar, sonManifest, sonHataKod, cihazModeli, osSurum,
  // bosDepolamaMB, agTuru, paketSurum.
  static AlanListesi Alanlar();
  // The fields as one compact JSON object.
  static std::string AlanlarJson();
  // The fields and a few more facts as lines of text, each ending in a line feed.
  static std::string Metin();
  // "+tani +kurtarma +log +restart", each "-" when the capability is missing.
  static std::string YetenekOzeti();

  // One record per folder under the package store's root, in the order the file
  // system lists them; empty when the root does not exist.
  static std::vector<PaketKlasorBilgi> PaketListesi();
  // Bytes of every file below the folder; -1 for a missing folder, more than
  // TaramaDosyaTavan files, or any failure.
  static std::int64_t KlasorBoyutu(const std::filesystem::path& klasor);

  // "uzak" when the running game code came from a downloaded package, else "embedded".
  static std::string Kaynak();
  // "bakilmadi" before any update decision of this run; otherwise the decision
  // in lower case with its version and "(reason)" when it has them.
  static std::string SonManifest();
  // The same text for a given decision.
  static std::string SonManifest(const PaketKarar& karar);
  // "mobil", "wifi" or "yok".
  static std::string AgTuru();
  // The current generation's staging folder holds at least one folder.
  static bool StagingVar();
  // Free storage for the app's data in whole MiB, read once per process; -1 when unknown.
  static std::int64_t BosDepolamaMB();
  // The reading behind BosDepolamaMB, done afresh.
  static std::int64_t BosDepolamaOku();
};

}  // namespace zarnovel::core
