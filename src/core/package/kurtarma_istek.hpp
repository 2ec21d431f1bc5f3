#pragma once
// Recovery requests: a repair chosen while the app runs (in the support
// screen's recovery menu, or by the game through the support service) and
// carried out at the next start, before anything of the package system runs.
// The request sits in the preference store, so it survives the controlled
// shutdown that usually follows choosing it.
//
// A request is consumed when applied, also when its action failed, so a failing
// request cannot repeat at every start. Main thread only; nothing here throws.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarnovel::core {

// What applying gave the boot flow.
struct KurtarmaSonuc {
  std::optional<std::string> Tur;  // nothing: no request was pending
  bool UzagiAtla = false;          // skip the remote update for the rest of the process
  std::string Mesaj;

  bool Var() const { return Tur.has_value(); }
};

class KurtarmaIstek {
 public:
  // Delete every package folder, the content caches and the crash counter.
  static constexpr const char* TurPaketTemizle = "paket_temizle";
  // Blacklist and delete the installed package and the caches: open the
  // embedded build.
  static constexpr const char* TurEmbedded = "embedded";
  // Delete the installed package, the caches and the crash counter.
  static constexpr const char* TurAktifPaketSil = "aktif_paket_sil";
  // Delete the content caches only.
  static constexpr const char* TurCacheTemizle = "cache_temizle";

  static constexpr const char* AnahtarIstek = "kurtarma.istek";
  static constexpr const char* AnahtarSebep = "kurtarma.sebep";
  // type + "|" + UTC time yyyy-MM-ddTHH:mm:ssZ + "|" + result message
  static constexpr const char* AnahtarSon = "kurtarma.son";
  // Stored reasons are cut to this many characters (UTF-16 units).
  static constexpr std::size_t SebepEnCok = 200;

  // The pending request type; "" when none.
  static std::string Bekleyen();
  // The last applied request; "" when none.
  static std::string SonUygulanan();
  // One of the four types, compared exactly.
  static bool TurGecerli(std::string_view tur);

  // Stores a request in place of a pending one; false for an unknown type or
  // when it could not be stored.
  static bool Yaz(std::string_view tur, const std::optional<std::string>& sebep);
  // Drops the pending request.
  static void Iptal();
  // Applies and consumes the pending request; the empty result when none is
  // pending.
  static KurtarmaSonuc Uygula();
};

}  // namespace zarnovel::core
