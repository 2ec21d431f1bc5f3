/*
 * Checks the diagnostic report of ShellTani in its two forms, a JSON object and a text with one
 * labelled line per fact, against a simulated device. A test changes the state the report draws
 * on, such as package folders, the blacklist, the log, the network or the storage figures, then
 * looks for the change in the output. Free storage is remembered after the first read, so a test
 * has to set its figures or its failure before asking for a report. The last test goes through the
 * shell's support service and expects the same answers as the direct calls.
 */
#include "core/support/shell_tani.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/package/paket_saglik.hpp"
#include "core/package/paket_telemetri.hpp"
#include "destek_ortam.hpp"
#include "platform/java.hpp"
#include "shell/shell.hpp"

namespace zarnovel::core::test {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> Satirlar(const std::string& metin) {
  std::vector<std::string> out;
  std::istringstream in(metin);
  for (std::string s; std::getline(in, s);) out.push_back(s);
  return out;
}

// Matches only the start of a line, so a label can be checked without fixing its value, as with
// "son hata: ". A hit does not prove that the line ends after the prefix.
bool SatirVar(const std::string& metin, std::string_view onek) {
  for (const auto& s : Satirlar(metin))
    if (s.starts_with(onek)) return true;
  return false;
}

class ShellTaniTest : public DestekOrtami {
 protected:
  // The quote inside the device model is a character that JSON must escape, while the text report
  // shows it as it is.
  ShellTaniTest() : DestekOrtami(DestekSecenekleri("Pix\"el 8")) {}
  fs::path Paket() const { return platform.folders().persistentData / "paket"; }
};

// The raw string is compared because a parsed object would not show the order of the keys. Parsing
// it afterwards proves that the escaped quote reads back as the same model name.
TEST_F(ShellTaniTest, FieldsOfAFreshInstallAsJsonInTheirOrder) {
  const std::string json = ShellTani::AlanlarJson();
  EXPECT_EQ(json,
            R"j({"apk":14,"shellBuild":1,"contract":4,"kusak":"p1","kaynak":"embedded",)j"
            R"j("aktifSurum":"","stagingVar":false,"sonManifest":"bakilmadi","sonHataKod":"",)j"
            R"j("cihazModeli":"Pix\"el 8","osSurum":"Android 14 (test)","bosDepolamaMB":40,)j"
            R"j("agTuru":"wifi","paketSurum":"embedded"})j");
  const auto parsed = nlohmann::json::parse(json);
  EXPECT_EQ(parsed["cihazModeli"], "Pix\"el 8");
}

// The install id is read first and spliced in, so InstallId must give the same value again when
// the report asks for it. The exact match also shows that the blacklist and lost-line rows are
// left out while they have nothing to say.
TEST_F(ShellTaniTest, TextOfAFreshInstallLineByLine) {
  const std::string id = PaketTelemetri::InstallId();
  EXPECT_EQ(ShellTani::Metin(),
            "Zarnovel tanı\n"
            "uygulama: v1.4.0 (apk 14)\n"
            "kabuk: p1 · kontrat 4\n"
            "kurulum: " +
                id +
                "\n"
                "platform: android · Pix\"el 8 · Android 14 (test)\n"
                "çalışan paket: embedded (embedded)\n"
                "disk active: yok\n"
                "staging: yok\n"
                "son manifest: bakilmadi\n"
                "son hata: yok\n"
                "boş alan: 40 MB\n"
                "ağ: wifi\n"
                "yetenekler: +tani +kurtarma +log +restart\n");
}

TEST_F(ShellTaniTest, InstalledPackageBlacklistAndLastErrorShowUp) {
  testkit::WriteFile(Paket() / "p1" / "active" / "tamam.json",
                     R"({"version":"p1-2.0","hotKod":false,"shellBuild":1})");
  // The staged version has no tamam.json, and it still counts as staging.
  testkit::WriteFile(Paket() / "p1" / "staging" / "p1-2.1" / "hot" / "a.bytes", "x");
  PaketSaglik::Reddet("p1-1.9", "test");
  ShellLog::Hata("kart_hatasi", "masa yok");

  const auto alan = nlohmann::json::parse(ShellTani::AlanlarJson());
  EXPECT_EQ(alan["aktifSurum"], "p1-2.0");
  EXPECT_EQ(alan["stagingVar"], true);
  EXPECT_EQ(alan["sonHataKod"], "kart_hatasi");

  const std::string metin = ShellTani::Metin();
  EXPECT_TRUE(SatirVar(metin, "disk active: p1-2.0")) << metin;
  EXPECT_TRUE(SatirVar(metin, "staging: var")) << metin;
  EXPECT_TRUE(SatirVar(metin, "kara liste: p1-1.9")) << metin;
  EXPECT_TRUE(SatirVar(metin, "son hata: ")) << metin;
  EXPECT_FALSE(SatirVar(metin, "son hata: yok")) << metin;
  EXPECT_FALSE(SatirVar(metin, "log yazılamayan satır: ")) << metin;
}

TEST_F(ShellTaniTest, LostLogLinesAreCounted) {
  // The log folder turns into a file: every later line is lost.
  fs::remove_all(ShellLog::Klasor());
  testkit::WriteFile(ShellLog::Klasor(), "x");
  ShellLog::Boot("kayip_1");
  ShellLog::Boot("kayip_2");
  // The lost-line row is left out at a count of 0, so the check below makes sense only after a
  // loss.
  ASSERT_GT(ShellLog::YazilamayanSatir(), 0);
  EXPECT_TRUE(SatirVar(ShellTani::Metin(),
                       "log yazılamayan satır: " + std::to_string(ShellLog::YazilamayanSatir())));
}

// Unlike free storage, reachability is read anew for each call, so a change shows in the next
// report.
TEST_F(ShellTaniTest, NetworkTypeFollowsReachability) {
  const std::pair<platform::Reachability, const char*> cases[] = {
      {platform::Reachability::ViaCarrierDataNetwork, "mobil"},
      {platform::Reachability::ViaLocalAreaNetwork, "wifi"},
      {platform::Reachability::NotReachable, "yok"},
  };
  for (const auto& [r, ad] : cases) {
    platform.engine().system.reachability = r;
    EXPECT_EQ(ShellTani::AgTuru(), ad);
    EXPECT_TRUE(SatirVar(ShellTani::Metin(), std::string("ağ: ") + ad));
  }
}

// A default decision stands for no check made yet. The version appears where the decision carries
// a manifest, and a reason, where there is one, follows in parentheses.
TEST_F(ShellTaniTest, DecisionTexts) {
  PaketManifest m;
  m.version = "1.2.3";
  const std::pair<PaketKarar, const char*> cases[] = {
      {PaketKarar{}, "bakilmadi"},
      {PaketKarar::Uygun(m, true), "uygun 1.2.3"},
      {PaketKarar::Guncel(m), "guncel 1.2.3"},
      {PaketKarar::Magaza(m, "apk eski"), "magazagerekli 1.2.3 (apk eski)"},
      {PaketKarar::Yok("sunucu yok"), "yok (sunucu yok)"},
      {PaketKarar::Hatali("imza"), "hatali (imza)"},
  };
  for (const auto& [karar, metin] : cases) EXPECT_EQ(ShellTani::SonManifest(karar), metin);
}

TEST_F(ShellTaniTest, FreeStorageIsReadOnceAndAFailureGivesMinusOne) {
  EXPECT_EQ(ShellTani::BosDepolamaMB(), 40);
  // The new figures reach BosDepolamaOku, which asks each time, but not BosDepolamaMB, which keeps
  // its first answer.
  platform.android().OverrideStatFs(platform::sim::StatFsFigures{4096, 100, 10, 512});
  EXPECT_EQ(ShellTani::BosDepolamaMB(), 40);  // remembered for the process
  EXPECT_EQ(ShellTani::BosDepolamaOku(), 2);  // 512 blocks of 4 KiB

  struct Durum {
    platform::sim::StatFsFigures figures;
    std::int64_t mb;
  };
  // Only the first and last figures enter the result: block size times blocks, divided by
  // 1,048,576. 512 x 4,095 = 2,096,640 bytes falls just short of 2 MB and gives 1. 4,096 x 2^40 is
  // 2^52 bytes, or 2^32 MB, so both the product and the result need 64 bits.
  const Durum cases[] = {
      {{0, 1, 1, 1}, -1},                    // no block size
      {{4096, 1, 1, -1}, -1},                // negative count
      {{1 << 20, 9, 9, 7}, 7},               // whole MiB blocks
      {{512, 9, 9, 4095}, 1},                // rounded down
      {{4096, 0, 0, 1LL << 40}, 4LL << 30},  // a huge volume does not overflow
  };
  for (const auto& c : cases) {
    platform.android().OverrideStatFs(c.figures);
    EXPECT_EQ(ShellTani::BosDepolamaOku(), c.mb) << c.figures.blockSize;
  }
}

// Both reports ask for the free space, yet the warning appears once: a failed answer is remembered
// just like a good one.
TEST_F(ShellTaniTest, FailingStorageQueryWarnsAndShowsUnknown) {
  platform.android().FailStatFs(platform::JavaException("java.lang.IllegalStateException", "disk"));
  EXPECT_EQ(nlohmann::json::parse(ShellTani::AlanlarJson())["bosDepolamaMB"], -1);
  EXPECT_TRUE(SatirVar(ShellTani::Metin(), "boş alan: bilinmiyor"));
  EXPECT_EQ(platform.console().CountContaining(
                "[ShellTani] boş depolama okunamadı: java.lang.IllegalStateException: disk"),
            1u);
}

TEST_F(ShellTaniTest, FolderSizeCountsEveryFileUpToTheCap) {
  const fs::path tam = platform.root() / "tam";
  const fs::path fazla = platform.root() / "fazla";
  // tam gets exactly as many 2-byte files as the cap allows, spread over seven subfolders. fazla
  // gets the same number plus one more in a subfolder, and that single extra file turns the answer
  // into -1 instead of a partial sum.
  for (int i = 0; i < ShellTani::TaramaDosyaTavan; ++i) {
    testkit::WriteFile(tam / std::to_string(i % 7) / (std::to_string(i) + ".b"), "ab");
    testkit::WriteFile(fazla / (std::to_string(i) + ".b"), "ab");
  }
  testkit::WriteFile(fazla / "alt" / "son.b", "ab");
  EXPECT_EQ(ShellTani::KlasorBoyutu(tam), 2 * ShellTani::TaramaDosyaTavan);
  EXPECT_EQ(ShellTani::KlasorBoyutu(fazla), -1);
  EXPECT_EQ(ShellTani::KlasorBoyutu(platform.root() / "yok"), -1);
  EXPECT_EQ(ShellTani::KlasorBoyutu(""), -1);
  EXPECT_EQ(ShellTani::KlasorBoyutu(tam / "0" / "0.b"), -1);  // a file is not a folder
}

TEST_F(ShellTaniTest, PackageListDescribesEveryGenerationFolder) {
  EXPECT_TRUE(ShellTani::PaketListesi().empty());  // no store yet

  testkit::WriteFile(Paket() / "p1" / "active" / "tamam.json", R"({"version":"p1-a"})");
  testkit::WriteFile(Paket() / "p1" / "active" / "hot" / "g.bytes", std::string(100, 'x'));
  testkit::WriteFile(Paket() / "p1" / "staging" / "p1-b" / "f", std::string(10, 'y'));
  fs::create_directories(Paket() / "p1" / "staging" / "p1-c");
  testkit::WriteFile(Paket() / "p0" / "active" / "tamam.json", R"({"version":"  "})");
  fs::create_directories(Paket() / "p7");
  testkit::WriteFile(Paket() / "not-a-folder.txt", "x");

  auto liste = ShellTani::PaketListesi();
  ASSERT_EQ(liste.size(), 3u);
  std::map<std::string, PaketKlasorBilgi> ad;
  // Entries are looked up by name, so the test does not depend on the order in which the folders
  // are listed.
  for (auto& b : liste) ad[b.Ad] = b;

  const auto& p1 = ad.at("p1");
  EXPECT_TRUE(p1.BuKusak);
  EXPECT_EQ(p1.ActiveSurum, "p1-a");
  EXPECT_EQ(p1.ActiveBayt,
            static_cast<std::int64_t>(fs::file_size(Paket() / "p1/active/tamam.json")) + 100);
  // Directory order is not specified, so the names are sorted first. p1 refers to this same map
  // entry and stays valid.
  std::sort(ad.at("p1").Staging.begin(), ad.at("p1").Staging.end());
  EXPECT_EQ(ad.at("p1").Staging, (std::vector<std::string>{"p1-b", "p1-c"}));
  // The empty folder p1-c is listed as staged but adds no bytes.
  EXPECT_EQ(p1.StagingBayt, 10);

  const auto& p0 = ad.at("p0");
  EXPECT_FALSE(p0.BuKusak);
  EXPECT_EQ(p0.ActiveSurum, std::nullopt);  // a blank version is no version
  EXPECT_GT(p0.ActiveBayt, 0);
  // -1 says that there is no staging folder to measure, which is different from a measured size of
  // 0.
  EXPECT_EQ(p0.StagingBayt, -1);

  const auto& p7 = ad.at("p7");
  EXPECT_EQ(p7.ActiveSurum, std::nullopt);
  EXPECT_EQ(p7.ActiveBayt, -1);
  EXPECT_TRUE(p7.Staging.empty());
}

TEST_F(ShellTaniTest, ContractSupportForwardsToTheReport) {
  // The reference cast throws std::bad_cast if the services object does not implement this
  // interface, which ends the test at once.
  auto& services = dynamic_cast<IShellServicesV4&>(Shell::Services());
  auto& support = services.Support();
  EXPECT_EQ(support.TaniJson(), ShellTani::AlanlarJson());
  EXPECT_EQ(support.TaniMetni(), ShellTani::Metin());
  testkit::WriteFile(Paket() / "p1" / "active" / "tamam.json", R"({"version":"p1-a"})");
  ASSERT_EQ(support.PaketListesi().size(), 1u);
  EXPECT_EQ(support.PaketListesi()[0].ActiveSurum, "p1-a");

  for (const char* cap : {"support.diagnostics", "support.recovery", "app.restart"})
    EXPECT_TRUE(services.Has(cap)) << cap;
  EXPECT_TRUE(support.KapatmaDestekleniyor());

  // The unknown kind is tried first, so the empty pending value shows that a refused request
  // leaves nothing behind. An accepted request is only stored: SonKurtarma stays empty because
  // nothing has been applied.
  EXPECT_FALSE(support.KurtarmaIstegiYaz("herseyi_sil", "oyun"));
  EXPECT_EQ(support.BekleyenKurtarma(), "");
  EXPECT_TRUE(support.KurtarmaIstegiYaz("cache_temizle", "oyun"));
  EXPECT_EQ(support.BekleyenKurtarma(), "cache_temizle");
  EXPECT_EQ(support.SonKurtarma(), "");
}

}  // namespace
}  // namespace zarnovel::core::test
