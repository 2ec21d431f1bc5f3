/*
 * Gathers support facts by asking the package store, the downloader, the game loader, the log and
 * the device services afresh on each call. Most reads go through a guard that swaps a failure for
 * a fallback, so one broken source costs its own fact and not the whole report. Alanlar builds the
 * typed fields and AlanlarJson only serialises them, while Metin reads its facts again and lays
 * them out as text. PaketListesi walks the package folders on disk and measures them with
 * KlasorBoyutu. The one value kept between calls is the free storage, held without a lock.
 */
#include "core/support/shell_tani.hpp"

#include <exception>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/boot/game_loader.hpp"
#include "core/package/paket_depo.hpp"
#include "core/package/paket_indirici.hpp"
#include "core/package/paket_saglik.hpp"
#include "core/package/paket_telemetri.hpp"
#include "core/support/shell_log.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/file_util.hpp"
#include "platform/java.hpp"
#include "shell/json_escape.hpp"
#include "shell/json_mini.hpp"
#include "shell/shell.hpp"
#include "shell/text.hpp"
#include "zarnovel/shell_info.hpp"

namespace zarnovel::core {
namespace fs = std::filesystem;

namespace {

constexpr const char* kStatFs = "android.os.StatFs";
constexpr std::int64_t kMiB = 1048576;

struct State {
  // An empty optional means not read yet, which differs from a stored -1, meaning read but
  // unknown.
  std::optional<std::int64_t> bosDepolama;  // read once per process, -1 included
};

// The function-local static is built on first use, so the reset hook and the methods can reach it
// without depending on initialisation order.
State& S() {
  static State state;
  return state;
}

// Puts the state back to empty, after which the next BosDepolamaMB call reads the storage again.
const platform::ResetHook kReset{[] { S() = State{}; }};

// Called from catch blocks, where an engine may not exist; in that case the message is dropped.
void Uyari(const std::string& satir) {
  if (auto* engine = platform::Engine::TryCurrent()) engine->console.Warning(satir);
}

// One fact of the report: a failure reading it gives the fallback instead.
template <class F, class T>
auto Oku(F f, T fallback) -> decltype(f()) {
  // The result has the type f returns, so the fallback must convert to it: a plain 0 serves for a
  // number, a std::string for a text.
  try {
    return f();
  } catch (...) {
    return fallback;
  }
}

// Empty when the store names no version and also when asking it fails; Metin prints both as "yok".
std::string AktifSurum() {
  return Oku([] { return PaketDepo::Yuklu().Surum.value_or(""); }, std::string());
}

struct Cihaz {
  std::string platform, model, os, appVersion;
};

// The four texts are read under one guard, so a failure in one of them leaves all four empty.
Cihaz CihazBilgisi() {
  return Oku(
      [] {
        const auto& d = Shell::Services().Device();
        return Cihaz{d.Platform(), d.DeviceModel(), d.OsVersion(), d.AppVersion()};
      },
      Cihaz{});
}

std::string Satir(std::string_view s) {
  std::string out(s);
  out += '\n';
  return out;
}

// The version a package folder's completion record names; none when it is
// missing, blank or unreadable.
std::optional<std::string> TamamSurumu(const fs::path& active) {
  try {
    const auto metin = platform::ReadFile(active / PaketDepo::TamamDosya);
    if (!metin) return std::nullopt;
    std::string surum = JsonMini::String(*metin, "version");
    if (text::IsWhiteSpace(std::string_view(surum))) return std::nullopt;
    return surum;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// The order of the emplace_back calls is the order of the keys in the JSON. Texts go in as
// std::string and numbers as std::int64_t, because AlanlarJson picks its output form from the type
// the variant holds.
ShellTani::AlanListesi ShellTani::Alanlar() {
  const Cihaz cihaz = CihazBilgisi();
  AlanListesi a;
  a.emplace_back("apk", std::int64_t{Oku([] { return PaketIndirici::CihazApkKodu(); }, 0)});
  a.emplace_back("shellBuild", std::int64_t{ShellInfo::Build});
  a.emplace_back("contract", std::int64_t{ShellInfo::ContractVersion});
  a.emplace_back(
      "kusak", Oku([] { return PaketDepo::KusakKlasor(PaketDepo::SuAnkiKusak()); }, std::string()));
  a.emplace_back("kaynak", Kaynak());
  a.emplace_back("aktifSurum", AktifSurum());
  a.emplace_back("stagingVar", StagingVar());
  a.emplace_back("sonManifest", SonManifest());
  a.emplace_back("sonHataKod", Oku([] { return ShellLog::SonHataKod(); }, std::string()));
  a.emplace_back("cihazModeli", cihaz.model);
  a.emplace_back("osSurum", cihaz.os);
  a.emplace_back("bosDepolamaMB", BosDepolamaMB());
  a.emplace_back("agTuru", AgTuru());
  a.emplace_back("paketSurum",
                 Oku([] { return GameLoader::LoadedPackageVersion(); }, std::string()));
  return a;
}

std::string ShellTani::AlanlarJson() {
  try {
    std::string out = "{";
    bool ilk = true;
    // The list is a temporary, but the range-for keeps it alive until the loop ends, so binding by
    // reference is sound.
    for (const auto& [ad, deger] : Alanlar()) {
      if (!ilk) out += ',';
      ilk = false;
      out += JsonQuote(ad);
      out += ':';
      // Booleans and numbers are written bare and the rest is quoted, so an unknown storage size
      // appears as the number -1. The last branch takes the variant to hold a string; a new
      // alternative in Deger needs its own branch here, or std::get throws and the whole object
      // becomes "{}".
      if (const bool* b = std::get_if<bool>(&deger))
        out += *b ? "true" : "false";
      else if (const auto* n = std::get_if<std::int64_t>(&deger))
        out += std::to_string(*n);
      else
        out += JsonQuote(std::get<std::string>(deger));
    }
    out += '}';
    return out;
  } catch (...) {
    return "{}";
  }
}

std::string ShellTani::Metin() {
  try {
    const Cihaz cihaz = CihazBilgisi();
    const std::string apk = std::to_string(Oku([] { return PaketIndirici::CihazApkKodu(); }, 0));
    const std::string aktif = AktifSurum();
    const std::string kara = Oku([] { return PaketSaglik::KaraSurum(); }, std::string());
    // The text shows the last error's message, where the fields carry its code.
    const std::string sonHata = Oku([] { return ShellLog::SonHata(); }, std::string());
    const std::int64_t bos = BosDepolamaMB();
    // The fallback of 0 also hides the line about lost log lines further down, which is printed
    // only for a positive count.
    const long long kayip = Oku([] { return ShellLog::YazilamayanSatir(); }, 0LL);

    std::string m;
    m += Satir("Zarnovel tanı");
    m += Satir("uygulama: v" + cihaz.appVersion + " (apk " + apk + ")");
    m += Satir("kabuk: p" + std::to_string(ShellInfo::Build) + " · kontrat " +
               std::to_string(ShellInfo::ContractVersion));
    m += Satir("kurulum: " + Oku([] { return PaketTelemetri::InstallId(); }, std::string()));
    m += Satir("platform: " + cihaz.platform + " · " + cihaz.model + " · " + cihaz.os);
    m += Satir(
        "çalışan paket: " + Oku([] { return GameLoader::LoadedPackageVersion(); }, std::string()) +
        " (" + Kaynak() + ")");
    m += Satir("disk active: " + (aktif.empty() ? std::string("yok") : aktif));
    m += Satir(std::string("staging: ") + (StagingVar() ? "var" : "yok"));
    m += Satir("son manifest: " + SonManifest());
    if (!kara.empty()) m += Satir("kara liste: " + kara);
    m += Satir("son hata: " + (sonHata.empty() ? std::string("yok") : sonHata));
    m += Satir("boş alan: " + (bos < 0 ? std::string("bilinmiyor") : std::to_string(bos) + " MB"));
    m += Satir("ağ: " + AgTuru());
    m += Satir("yetenekler: " + YetenekOzeti());
    if (kayip > 0) m += Satir("log yazılamayan satır: " + std::to_string(kayip));
    return m;
  } catch (...) {
    // Keeps the title line, so a reader still gets a recognisable report.
    return "Zarnovel tanı\n";
  }
}

std::string ShellTani::YetenekOzeti() {
  static constexpr std::pair<const char*, const char*> kOzet[] = {
      {ShellCapability::SupportDiagnostics, "tani"},
      {ShellCapability::SupportRecovery, "kurtarma"},
      {ShellCapability::ShellLogs, "log"},
      {ShellCapability::AppRestart, "restart"},
  };
  std::string out;
  for (const auto& [ad, kisa] : kOzet) {
    if (!out.empty()) out += ' ';
    // The init-capture copies the pointer out of the structured binding, which C++17 does not let
    // a lambda capture directly. A failing query counts as a missing capability and shows "-".
    const bool var = Oku([ad = ad] { return Shell::Services().Has(ad); }, false);
    out += var ? '+' : '-';
    out += kisa;
  }
  return out;
}

std::vector<PaketKlasorBilgi> ShellTani::PaketListesi() {
  std::vector<PaketKlasorBilgi> liste;
  try {
    const fs::path kok = PaketDepo::Kok();
    std::error_code ec;
    // The error_code overload keeps an unreadable root from throwing, so it gives an empty list
    // without a warning.
    if (!fs::is_directory(kok, ec)) return liste;
    const std::string buKusak = PaketDepo::KusakKlasor(PaketDepo::SuAnkiKusak());
    for (const auto& giris : fs::directory_iterator(kok)) {
      if (!giris.is_directory()) continue;
      PaketKlasorBilgi b;
      b.Ad = giris.path().filename().string();
      b.BuKusak = b.Ad == buKusak;
      const fs::path active = giris.path() / PaketDepo::ActiveKlasor;
      // A missing folder just yields false, but other file system errors throw and end the whole
      // walk.
      if (fs::is_directory(active)) {
        b.ActiveSurum = TamamSurumu(active);
        b.ActiveBayt = KlasorBoyutu(active);
      }
      const fs::path staging = giris.path() / PaketDepo::StagingKlasor;
      if (fs::is_directory(staging)) {
        // Only folders are named here, while the size below also counts loose files lying in
        // staging.
        for (const auto& s : fs::directory_iterator(staging))
          if (s.is_directory()) b.Staging.push_back(s.path().filename().string());
        b.StagingBayt = KlasorBoyutu(staging);
      }
      liste.push_back(std::move(b));
    }
  } catch (...) {
    // Records already pushed are still returned; the folder being read and those after it are
    // lost.
    Uyari("[ShellTani] paket listesi okunamadı: " + InnermostMessage(std::current_exception()));
  }
  return liste;
}

std::int64_t ShellTani::KlasorBoyutu(const fs::path& klasor) {
  try {
    // A missing folder measures -1, whereas an existing empty one measures 0.
    if (klasor.empty() || !fs::is_directory(klasor)) return -1;
    std::int64_t toplam = 0;
    int dosya = 0;
    for (const auto& giris : fs::recursive_directory_iterator(klasor)) {
      if (giris.is_directory() && !giris.is_symlink()) continue;
      // Real directories were skipped above and do not count. Exactly 4000 entries are still
      // summed; the 4001st gives up, which bounds the time spent and avoids returning a partial
      // total.
      if (++dosya > TaramaDosyaTavan) return -1;
      // A link counts as a file but is not followed: its target may lie anywhere.
      if (giris.is_regular_file() && !giris.is_symlink())
        toplam += static_cast<std::int64_t>(giris.file_size());
    }
    return toplam;
  } catch (...) {
    return -1;
  }
}

std::string ShellTani::Kaynak() {
  return Oku([] { return GameLoader::FromDownloadedPackage(); }, false) ? "uzak" : "embedded";
}

std::string ShellTani::SonManifest() {
  try {
    return SonManifest(PaketIndirici::SonKarar());
  } catch (...) {
    return "bakilmadi";
  }
}

std::string ShellTani::SonManifest(const PaketKarar& karar) {
  try {
    if (karar.Durum() == PaketDurum::Bilinmiyor) return "bakilmadi";
    std::string out = text::ToLowerInvariant(PaketDurumAdi(karar.Durum()));
    // Only the state name is lower-cased. A version "12" with the reason "disk" adds " 12 (disk)"
    // after it, and an absent or empty part leaves no stray space or brackets.
    if (karar.Surum() && !karar.Surum()->empty()) out += " " + *karar.Surum();
    if (karar.Sebep() && !karar.Sebep()->empty()) out += " (" + *karar.Sebep() + ")";
    return out;
  } catch (...) {
    return "bakilmadi";
  }
}

std::string ShellTani::AgTuru() {
  auto* engine = platform::Engine::TryCurrent();
  // No engine reads the same as no network.
  if (!engine) return "yok";
  switch (engine->system.reachability) {
    case platform::Reachability::ViaCarrierDataNetwork:
      return "mobil";
    case platform::Reachability::ViaLocalAreaNetwork:
      return "wifi";
    case platform::Reachability::NotReachable:
      break;
  }
  return "yok";
}

bool ShellTani::StagingVar() {
  try {
    const fs::path staging = PaketDepo::KusakKok() / PaketDepo::StagingKlasor;
    if (!fs::is_directory(staging)) return false;
    for (const auto& giris : fs::directory_iterator(staging))
      if (giris.is_directory()) return true;
    return false;
  } catch (...) {
    return false;
  }
}

std::int64_t ShellTani::BosDepolamaMB() {
  auto& s = S();
  // A failed read is stored as -1 too, so it is not retried and its warning is not repeated on
  // every report.
  if (!s.bosDepolama) s.bosDepolama = BosDepolamaOku();
  return *s.bosDepolama;
}

std::int64_t ShellTani::BosDepolamaOku() {
  try {
    auto& engine = platform::Engine::Current();
    // Only Android answers through its storage statistics; elsewhere the value is unknown.
    if (engine.app.platform != "android" || !engine.java().available()) return -1;
    const auto statFs = engine.java().New(kStatFs, engine.folders.persistentData.string());
    const auto blok = statFs.Call<std::int64_t>("getBlockSizeLong");
    const auto bos = statFs.Call<std::int64_t>("getAvailableBlocksLong");
    // A block size of zero would make the division below fail.
    if (blok <= 0 || bos < 0) return -1;
    // Whole MiB without overflowing on huge volumes.
    const std::int64_t blokMiB = kMiB / blok;
    // blokMiB is the number of blocks in one MiB, so dividing avoids a large product. With
    // 4096-byte blocks it is 256, and 1,000,000 free blocks give 3906.
    if (blokMiB > 0 && kMiB % blok == 0) return bos / blokMiB;
    // Reached when blocks do not divide a MiB evenly or are larger than one. The product is formed
    // in floating point, beyond the 64-bit integer limit, and the cast drops the fraction: 500
    // blocks of 2 MiB give 1000.
    return static_cast<std::int64_t>(static_cast<long double>(blok) * bos / kMiB);
  } catch (...) {
    Uyari("[ShellTani] boş depolama okunamadı: " + InnermostMessage(std::current_exception()));
    return -1;
  }
}

}  // namespace zarnovel::core
