#pragma once
// The on-disk store of downloaded game packages.
//
//   <base>/paket/p<generation>/active/          the installed package
//   <base>/paket/p<generation>/staging/<ver>/   a package being installed
//
// A package folder is complete only when its tamam.json record exists; the
// installer writes that record last, after every file is verified and synced,
// and then swaps the staging folder in with a rename. The swap first moves the
// old active folder aside, so a process killed at any moment leaves either the
// old package or the new one active, or (killed between the two renames) the
// old one parked next to a complete staging folder; the next read or swap puts
// the parked package back.
//
// Nothing here keeps state in memory: every call reads the disk. No operation
// throws; failures become results and console lines. Because they touch only
// the disk and the (thread-safe) console, the installer runs the slow ones
// (cleanup, record, swap) on its worker thread so that deleting or syncing
// hundreds of megabytes never stalls a frame; one lock makes every operation
// see the folders whole, whichever thread calls it.

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/digest.hpp"

namespace zarnovel::core {

// The installed package as `Yuklu` validated it.
struct PaketYuklu {
  std::optional<std::string> Surum;  // nothing = no usable package installed
  bool HotKod = false;
  std::filesystem::path Kok;  // the package's folder (the active folder)

  bool Var() const { return Surum.has_value(); }
  // "(yok)", or "<version> hotKod=True|False".
  std::string ToString() const;
};

// The completion record tamam.json.
struct Tamam {
  std::optional<std::string> version;
  bool hotKod = false;
  std::optional<std::string> yazildi;  // UTC, yyyy-MM-ddTHH:mm:ssZ
  int shellBuild = 0;
  std::optional<std::string> olusturma;  // the manifest's createdAt

  // Compact JSON, members in the order above, a null text written as "".
  std::string ToJson() const;
  // Reads by member name; missing members keep their empty value. Throws on bad JSON.
  static std::optional<Tamam> FromJson(std::string_view json);
};

class PaketDepo {
 public:
  static constexpr const char* KokKlasor = "paket";
  static constexpr const char* ActiveKlasor = "active";
  static constexpr const char* StagingKlasor = "staging";
  static constexpr const char* TamamDosya = "tamam.json";
  static constexpr const char* HotOnek = "hot/";
  // Where the app version code's minute scale starts: 2026-01-01 00:00:00 UTC, in Unix seconds.
  static constexpr long long KodBaslangicUtc = 1767225600;

  // The persistent data folder (the temporary cache folder on Apple phones).
  static std::filesystem::path TabanKok();
  static std::filesystem::path Kok();
  static int SuAnkiKusak();
  static std::filesystem::path KusakKok();
  static std::filesystem::path ActiveKok();
  static std::string KusakKlasor(int kusak);
  static std::filesystem::path StagingKok(std::string_view surum);

  // A version can name a folder of its own: one non-blank path piece without
  // separators, "..", colons or NUL. Staging and swap refuse any other.
  static bool SurumGuvenli(std::string_view surum);

  // The validated installed package; may delete a package that no longer fits.
  static PaketYuklu Yuklu();
  // The creation time (the manifest's createdAt) in the active package's record;
  // nothing when there is no readable record or it names none. Not validated:
  // callers ask `Yuklu` first.
  static std::optional<std::string> ActiveOlusturma();
  // `Yuklu().Surum`, or "embedded".
  static std::string YukluSurum();
  // The generation written in a version ("p12-x" gives 12), 0 when there is none.
  static int SurumKusagi(const std::optional<std::string>& surum);
  // A package created at that time is older than this app build.
  static bool ApkdanEski(const std::optional<std::string>& olusturmaUtc, int apkKodu);
  // A package date (createdAt, yazildi) as Unix seconds; nothing when blank or
  // in no form the reader knows. A time without a zone is UTC.
  static std::optional<long long> ZamanUtc(const std::optional<std::string>& metin);

  static bool TamamYaz(std::string_view surum, bool hotKod,
                       const std::optional<std::string>& olusturma,
                       std::optional<std::string>& hata);
  static bool Takas(std::string_view surum, std::optional<std::string>& hata);
  // The swap alone, for a caller that reports before the rest: no console line
  // (`TakasSatiri` gives it), and the old package stays parked until
  // `EskiyiToparla` (or the next read of the store) deletes it. Deleting a
  // package of many megabytes takes longer than the swap itself.
  static bool TakasEt(std::string_view surum, std::optional<std::string>& hata);
  static std::string TakasSatiri(std::string_view surum);
  // Deletes the package a swap parked; puts it back instead when no package is active.
  static void EskiyiToparla();
  // A swap has parked a package that `EskiyiToparla` would deal with. Cheap: one lookup.
  static bool EskiParkta();
  // For tests: called inside the swap between its two renames (a kill there,
  // a reader cutting in). Cleared by the process-wide reset.
  static void TakasArasiKancasi(std::function<void()> kanca);
  static void ActiveSil(std::string_view sebep);
  static void EskiKusaklariTemizle();
  static void StagingTemizle(const std::optional<std::string>& korunan);
  // True when `StagingTemizle(korunan)` would find something to do: another
  // version's staging folder, or a swap left half done. Cheap: one folder listing.
  static bool StagingTemizlenecek(const std::optional<std::string>& korunan);

  // SHA-256 of a file as 64 lower-case hex digits; nothing when absent or unreadable.
  static std::optional<std::string> Sha256(const std::filesystem::path& path);
  static bool Dogrula(const std::filesystem::path& path,
                      const std::optional<std::string>& beklenenSha256);
  // The digest `Dogrula` compares with: trimmed, ignoring letter case.
  static bool AyniSha256(std::string_view hex, const std::optional<std::string>& beklenen);

  // The digest alone, safe on any thread: writes no line and reads no shell state.
  // On failure (or when `stop` is requested) gives nothing and the reason in `hata`,
  // which stays empty when the file does not exist.
  static std::optional<std::string> DosyaSha256(const std::filesystem::path& path,
                                                std::string& hata, std::stop_token stop = {});
  // Feeds a file's bytes into `digest`, the same way and on the same terms;
  // true with the file read to its end.
  static bool DosyaSha256Besle(const std::filesystem::path& path, zarnovel::Sha256& digest,
                               std::string& hata, std::stop_token stop = {});
};

}  // namespace zarnovel::core
