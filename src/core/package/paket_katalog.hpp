#pragma once
// Keeps the content catalogs in step with the signed manifest. Before the
// content-delivery system (Assetra) may update its catalogs, a hash gate checks
// that the catalog published beside the package is the one the manifest names
// (its hash file against the manifest's catalog hash); only then are the catalogs
// checked and updated. Every failure ends with false and leaves Assetra on the
// catalog it already had; nothing here stops the boot.
//
// Main thread only: stepped routines. Also holds the two helpers every user of
// Assetra's operations shares: the failure text and the release with a warning.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/package/paket_manifest.hpp"
#include "platform/content/content_system.hpp"
#include "zarnovel/routine.hpp"

namespace zarnovel::core {

class PaketKatalog {
 public:
  static constexpr float BaslaProgress = 0.62f;
  static constexpr float BitisProgress = 0.70f;
  // Time-out of the hash file request, in seconds.
  static constexpr int TimeoutSaniye = 10;

  using Sonuc = std::function<void(bool)>;
  using KapiSonuc = std::function<void(bool gecti, const std::optional<std::string>& sebep)>;

  // Hash gate, then catalog check and update; `sonuc` gets true when the catalogs
  // are known to be current or were updated. Called exactly once.
  static Routine Guncelle(PaketManifest manifest, Sonuc sonuc);
  // The hash gate alone; `sonuc` gets whether it passed and why (nothing when it
  // passed plainly). Called exactly once.
  static Routine HashKapisi(PaketManifest manifest, KapiSonuc sonuc);
  // The hash file's path for a catalog path; nothing for a missing, empty or blank path.
  static std::optional<std::string> HashYolu(const std::optional<std::string>& katalogYolu);
  // The catalog hash the gate last confirmed in this process.
  static std::optional<std::string> SonHash();

  // The failure text of an Assetra operation: the innermost message of its failure,
  // or "(sebep yok)" when it gives none.
  static std::string IslemHata(const platform::content::Operation& islem);
  // Releases a valid operation; a failed release becomes the console warning
  // `etiket` + " handle bırakılamadı: " + message.
  static void IslemBirak(const platform::content::Operation& islem, std::string_view etiket);
};

// Remembers the operations a routine started and releases, when the routine's
// frame goes (it finished, or it was stopped while waiting), those still valid,
// so an operation is never left behind on any path.
class IslemTutucu {
 public:
  IslemTutucu() = default;
  ~IslemTutucu();
  IslemTutucu(const IslemTutucu&) = delete;
  IslemTutucu& operator=(const IslemTutucu&) = delete;

  // Returns `islem` for chaining.
  const platform::content::Operation& Tut(const platform::content::Operation& islem);

 private:
  std::vector<platform::content::Operation> islemler_;
};

}  // namespace zarnovel::core
