/*
 * Follows a recovery request from the moment it is stored to the start that carries it out. Yaz
 * puts a type and a reason into the preferences, Bekleyen reads the type back, Iptal drops both,
 * and Uygula performs the action, consumes the request and records the outcome. What happened is
 * read back from the preferences, the captured console and the boot channel of ShellLog. The
 * fixture tests work on in-memory preferences, while the two plain tests build their own platform,
 * one with a preference file on disk and one anew for each table row.
 */
#include "core/package/kurtarma_istek.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/boot/acilis_akisi.hpp"
#include "core/package/paket_depo.hpp"
#include "core/package/paket_saglik.hpp"
#include "core/support/shell_log.hpp"
#include "kit/test_platform.hpp"

namespace zarnovel::core {
namespace {
namespace fs = std::filesystem;
using platform::LogType;

// Repeats the part byte for byte, so a two-byte letter stays whole and the result has kez letters,
// not kez bytes.
std::string Tekrar(std::string_view parca, int kez) {
  std::string s;
  for (int i = 0; i < kez; ++i) s += parca;
  return s;
}

// Searches inside the lines rather than comparing them whole, so whatever the log writes around
// the message does not matter.
bool SatirVar(const std::vector<std::string>& satirlar, std::string_view parca) {
  for (const auto& s : satirlar)
    if (s.find(parca) != std::string::npos) return true;
  return false;
}

// Each test gets a new platform, so preferences and captured lines start empty.
class KurtarmaIstekTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the log is set up with the test platform already
  // in place.
  KurtarmaIstekTest() { ShellLog::Kur(); }

  // Keeps the telemetry lines whole and in order. Comparing the result with a full list therefore
  // also proves that no further event was raised.
  std::vector<std::string> Telemetri() const {
    std::vector<std::string> satirlar;
    for (const auto& line : console.Captured())
      if (line.message.starts_with("[Telemetri] ")) satirlar.push_back(line.message);
    return satirlar;
  }

  testkit::TestPlatform platform;
  // Both references are taken from platform, so they have to be declared after it.
  platform::Prefs& prefs = platform.prefs();
  platform::Console& console = platform.console();
};

TEST_F(KurtarmaIstekTest, StoringKeepsTheTypeAndACutReasonButLogsItWhole) {
  const std::string uzun = Tekrar("ş", 250);  // 250 characters, 500 bytes
  ASSERT_TRUE(KurtarmaIstek::Yaz(KurtarmaIstek::TurPaketTemizle, uzun));
  EXPECT_EQ(KurtarmaIstek::Bekleyen(), "paket_temizle");
  // The cut counts characters: 200 letters of two bytes are 400 bytes. A cut after 200 bytes would
  // leave 100 letters and fail here.
  EXPECT_EQ(prefs.GetString(KurtarmaIstek::AnahtarSebep), Tekrar("ş", 200));
  EXPECT_TRUE(SatirVar(ShellLog::SonSatirlar(ShellLog::KanalBoot, 10),
                       "kurtarma_istek paket_temizle — " + uzun));
  EXPECT_TRUE(console.Contains(LogType::Warning, "[Kurtarma] istek kaydedildi: paket_temizle (" +
                                                     uzun + ") → yeniden başlatmada uygulanacak."));
  EXPECT_EQ(Telemetri(), std::vector<std::string>{"[Telemetri] kurtarma_istek — paket_temizle"});

  // A new request replaces the pending one; no reason is stored as empty and logged without a dash.
  ASSERT_TRUE(KurtarmaIstek::Yaz(KurtarmaIstek::TurCacheTemizle, std::nullopt));
  EXPECT_EQ(KurtarmaIstek::Bekleyen(), "cache_temizle");
  // The fallback would come back if the key were missing, so an empty result proves that the key
  // was written and that the old reason is gone.
  EXPECT_EQ(prefs.GetString(KurtarmaIstek::AnahtarSebep, "(yok)"), "");
  const auto satirlar = ShellLog::SonSatirlar(ShellLog::KanalBoot, 1);
  ASSERT_EQ(satirlar.size(), 1u);
  // Matching the end of the line rules out a dash or a reason after the type.
  EXPECT_TRUE(satirlar[0].ends_with("kurtarma_istek cache_temizle")) << satirlar[0];

  KurtarmaIstek::Iptal();
  EXPECT_EQ(KurtarmaIstek::Bekleyen(), "");
  // The reason has to go with the type, or it would outlive the request it belongs to.
  EXPECT_FALSE(prefs.HasKey(KurtarmaIstek::AnahtarSebep));
}

TEST_F(KurtarmaIstekTest, ACancelThatCannotBeSavedIsSaid) {
  ASSERT_TRUE(KurtarmaIstek::Yaz(KurtarmaIstek::TurCacheTemizle, std::nullopt));
  // The cast to a reference throws if the platform does not hold in-memory preferences. The switch
  // is set after the first save, so it is the cancel that fails.
  dynamic_cast<platform::MemoryPrefs&>(prefs).failSaves = true;
  KurtarmaIstek::Iptal();
  EXPECT_TRUE(console.Contains(LogType::Error,
                               "[Kurtarma] tercihler kaydedilemedi "
                               "(kurtarma.istek) — disk dolu ya da yazılamıyor."));
  EXPECT_TRUE(console.Contains("[Telemetri] tercih_kaydedilemedi — kurtarma.istek"));
}

TEST_F(KurtarmaIstekTest, OnlyTheFourTypesAreStored) {
  for (const char* tur : {"paket_temizle", "embedded", "aktif_paket_sil", "cache_temizle"})
    EXPECT_TRUE(KurtarmaIstek::TurGecerli(tur)) << tur;
  // Near misses: an empty type, a capital letter, a trailing blank and shortened names. The match
  // is exact, without trimming or case folding.
  for (const char* tur : {"", "Embedded", "embedded ", "sil", "cache"}) {
    EXPECT_FALSE(KurtarmaIstek::TurGecerli(tur)) << tur;
    EXPECT_FALSE(KurtarmaIstek::Yaz(tur, "x")) << tur;
    EXPECT_TRUE(console.Contains(LogType::Warning,
                                 std::string("[Kurtarma] bilinmeyen istek türü: ") + tur));
  }
  // Checked after the loop, so it covers all five refusals at once: no key written and no event
  // raised.
  EXPECT_FALSE(prefs.HasKey(KurtarmaIstek::AnahtarIstek));
  EXPECT_TRUE(Telemetri().empty());
}

TEST(KurtarmaIstekKayit, AStoreThatCannotBeSavedIsAFailure) {
  testkit::TestPlatform platform({.filePrefs = true});
  // This request is saved while the file is still writable and is the state that the failed one
  // must fall back to.
  ASSERT_TRUE(KurtarmaIstek::Yaz(KurtarmaIstek::TurCacheTemizle, "önceki"));
  // The preference file's place is taken by a folder, so no save can replace it.
  const fs::path dosya = platform.folders().persistentData / "prefs.json";
  // The file has to go first, since a folder cannot be created where a regular file stands.
  fs::remove(dosya);
  fs::create_directories(dosya);
  EXPECT_FALSE(KurtarmaIstek::Yaz(KurtarmaIstek::TurEmbedded, "destek"));
  EXPECT_TRUE(platform.console().Contains(LogType::Error, "[Kurtarma] istek yazılamadı: "));
  EXPECT_FALSE(platform.console().Contains("istek kaydedildi: embedded"));
  // Nothing of the failed request stays behind, not even in memory.
  EXPECT_EQ(KurtarmaIstek::Bekleyen(), "cache_temizle");
  EXPECT_EQ(platform.prefs().GetString(KurtarmaIstek::AnahtarSebep), "önceki");
}

TEST_F(KurtarmaIstekTest, NothingPendingDoesNothingAtAll) {
  const KurtarmaSonuc sonuc = KurtarmaIstek::Uygula();
  EXPECT_FALSE(sonuc.Var());
  EXPECT_FALSE(sonuc.UzagiAtla);
  // An ordinary start has no request, so it must not add a single console line.
  EXPECT_TRUE(console.Captured().empty());
  EXPECT_FALSE(SatirVar(ShellLog::SonSatirlar(ShellLog::KanalBoot, 50), "kurtarma"));
  EXPECT_EQ(KurtarmaIstek::SonUygulanan(), "");
}

// Every row seeds the same leftovers, stores one request, applies it and compares what is left
// with the row's flags.
TEST(KurtarmaIstekUygula, EachTypeDoesItsActionAndIsConsumed) {
  struct Satir {
    std::string tur;
    bool kurulu;  // a package is installed beforehand
    std::string mesaj;
    bool uzagiAtla;
    bool activeKalir, eskiKusakKalir, sayacKalir, katalogKalir;
    std::string kara;  // blacklisted afterwards
  };
  // The two embedded rows differ by the installed package. With one, its version is blacklisted
  // and the counter is cleared; without one there is nothing to blacklist and the counter stays at
  // 1. The cached catalogue survives the unknown type alone.
  const Satir satirlar[] = {
      {"paket_temizle", true, "indirilen paketler ve içerik önbelleği silindi", true, false, false,
       false, false, ""},
      {"embedded", true, "uygulama sürümüne dönüldü (p1-kurulu kara listede)", true, false, true,
       false, false, "p1-kurulu"},
      {"embedded", false, "uygulama sürümüne dönüldü", true, false, true, true, false, ""},
      {"aktif_paket_sil", true, "aktif paket silindi", true, false, true, false, false, ""},
      {"cache_temizle", true, "içerik önbelleği temizlendi", false, true, true, true, false, ""},
      // Written by another build: consumed, nothing done.
      {"eski_surum_turu", true, "bilinmeyen istek yok sayıldı", false, true, true, true, true, ""},
  };
  for (const auto& s : satirlar) {
    SCOPED_TRACE(s.tur + (s.kurulu ? " (installed)" : " (nothing installed)"));
    // Built inside the loop, so deletions and blacklist entries of one row cannot reach the next.
    testkit::TestPlatform platform;
    ShellLog::Kur();
    auto& prefs = platform.prefs();
    if (s.kurulu) {
      // An installed package without code, as the store leaves it.
      Tamam t;
      t.version = "p1-kurulu";
      t.shellBuild = 1;
      t.olusturma = "2026-06-01T00:00:00Z";
      testkit::WriteFile(PaketDepo::ActiveKok() / PaketDepo::TamamDosya, t.ToJson());
    }
    // An older generation next to the current one; of these requests, paket_temizle is the one
    // that removes it.
    const fs::path eskiKusak = PaketDepo::Kok() / "p0";
    testkit::WriteFile(eskiKusak / "active" / "x.bin", "eski");
    const fs::path kokDosyasi = PaketDepo::Kok() / "not.txt";
    testkit::WriteFile(kokDosyasi, "kalır");
    const fs::path katalog = AcilisAkisi::KatalogOnbellekKlasor() / "catalog_remote.json";
    testkit::WriteFile(katalog, "{}");
    // The counter is seeded even when nothing is installed, so a row can show that it was left
    // alone.
    prefs.SetString(PaketSaglik::AnahtarSurum, "p1-kurulu");
    prefs.SetInt(PaketSaglik::AnahtarSayi, 1);
    // Stored as another build would have: straight into the preference store.
    prefs.SetString(KurtarmaIstek::AnahtarIstek, s.tur);
    prefs.SetString(KurtarmaIstek::AnahtarSebep, "destek hattı");

    const KurtarmaSonuc sonuc = KurtarmaIstek::Uygula();
    EXPECT_EQ(sonuc.Tur, s.tur);
    EXPECT_TRUE(sonuc.Var());
    EXPECT_EQ(sonuc.Mesaj, s.mesaj);
    EXPECT_EQ(sonuc.UzagiAtla, s.uzagiAtla);

    EXPECT_EQ(fs::exists(PaketDepo::ActiveKok()), s.activeKalir);
    EXPECT_EQ(fs::exists(eskiKusak), s.eskiKusakKalir);
    EXPECT_TRUE(fs::exists(kokDosyasi)) << "files in the package root stay";
    EXPECT_EQ(PaketSaglik::Sayac("p1-kurulu") == 1, s.sayacKalir);
    EXPECT_EQ(fs::exists(katalog), s.katalogKalir);
    EXPECT_EQ(PaketSaglik::KaraSurum(), s.kara);

    // Consumed, and recorded as "type|time|message".
    EXPECT_EQ(KurtarmaIstek::Bekleyen(), "");
    EXPECT_FALSE(prefs.HasKey(KurtarmaIstek::AnahtarSebep));
    const std::string son = KurtarmaIstek::SonUygulanan();
    EXPECT_TRUE(son.starts_with(s.tur + "|")) << son;
    EXPECT_TRUE(son.ends_with("Z|" + s.mesaj)) << son;
    // The exact length leaves no room for extra text. For embedded without a package it is 8 for
    // the type, 1 for the bar, 20 for a time such as 2026-06-01T00:00:00Z, 1 for the second bar
    // and 31 bytes of message, 61 in all.
    EXPECT_EQ(son.size(), s.tur.size() + 1 + 20 + 1 + s.mesaj.size()) << son;

    auto& console = platform.console();
    EXPECT_TRUE(console.Contains(LogType::Warning,
                                 "[Kurtarma] istek uygulanıyor: " + s.tur + " (destek hattı)"));
    EXPECT_TRUE(console.Contains("[Telemetri] kurtarma_uygula — " + s.tur));
    EXPECT_TRUE(console.Contains("[Telemetri] kurtarma_sonuc — " + s.tur + ": " + s.mesaj));
    const auto boot = ShellLog::SonSatirlar(ShellLog::KanalBoot, 20);
    EXPECT_TRUE(SatirVar(boot, "kurtarma_uygula " + s.tur));
    EXPECT_TRUE(SatirVar(boot, "kurtarma_sonuc " + s.tur + " — " + s.mesaj));
    if (s.tur == "paket_temizle") {
      // Each generation folder is reported by its own name; p1 is there because the package was
      // installed into it.
      EXPECT_TRUE(console.Contains(LogType::Log, "[Kurtarma] paket klasörü silindi: p0"));
      EXPECT_TRUE(console.Contains(LogType::Log, "[Kurtarma] paket klasörü silindi: p1"));
    }

    // Applied once: the next start finds nothing.
    EXPECT_FALSE(KurtarmaIstek::Uygula().Var());
  }
}

}  // namespace
}  // namespace zarnovel::core
