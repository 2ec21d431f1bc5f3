// A repair chosen on the support screen survives the controlled shutdown and is
// applied by the next start: the first run is a child process (this test binary
// started again on its entry test), the next start is this process, both over
// the same data folder.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/package/kurtarma_istek.hpp"
#include "core/support/destek_ekrani.hpp"
#include "core/support/shell_log.hpp"
#include "kit/child_test.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "platform/file_util.hpp"
#include "platform/ui.hpp"

namespace zarnovel::core::test {
namespace {
namespace fs = std::filesystem;

constexpr const char* kVeri = "ZV_DESTEK_VERI";
constexpr const char* kRapor = "ZV_DESTEK_RAPOR";

testkit::TestPlatformOptions AyniVeri(const fs::path& veri) {
  testkit::TestPlatformOptions o;
  o.filePrefs = true;
  o.dataFolder = veri;
  return o;
}

// Runs this binary's child entry and waits for its exit status.
int CocukCalistir(const fs::path& veri, const fs::path& rapor) {
  testkit::ChildTest cocuk("KurtarmaCocuguGirisi.DISABLED_Onar",
                           {{kVeri, veri.string()}, {kRapor, rapor.string()}});
  return cocuk.Wait();
}

// The first run: the user confirms "İndirilen paketleri temizle" and the app quits itself.
TEST(KurtarmaCocuguGirisi, DISABLED_Onar) {
  const char* veri = std::getenv(kVeri);
  const char* rapor = std::getenv(kRapor);
  ASSERT_TRUE(veri && rapor);
  testkit::TestPlatform platform(AyniVeri(veri));
  // No API server: telemetry stays off instead of reaching for the network.
  testkit::WriteFile(platform.folders().resources / "AppConfig.json", R"({"apiBaseUrl":""})");
  ShellLog::Kur();

  DestekEkrani::Ac();
  auto& ui = platform.engine().ui();
  ASSERT_TRUE(ui.Click("İndirilen paketleri temizle"));
  ASSERT_TRUE(ui.Click("Onaylıyorum"));
  const std::string baslik = ui.Find("Baslik")->text->text;
  const double basla = platform.now();
  const bool kapandi =
      platform.RunUntil([&] { return platform.engine().quitRequested(); }, 60 * 10);
  const nlohmann::json r = {
      {"baslik", baslik}, {"kapandi", kapandi}, {"saniye", platform.now() - basla}};
  ASSERT_TRUE(platform::WriteFileAtomic(rapor, r.dump()));
}

TEST(KurtarmaIkiSurec, TheNextStartAppliesTheStoredRepair) {
  testkit::TempDir kok("zv-destek");
  const fs::path veri = kok / "veri";
  const fs::path paket = veri / "paket";
  testkit::WriteFile(paket / "p1" / "active" / "tamam.json", R"({"version":"p1-bozuk"})");
  testkit::WriteFile(paket / "p1" / "active" / "hot" / "Zarnovel.Game.dll.bytes", "kod");
  testkit::WriteFile(paket / "p0" / "active" / "tamam.json", R"({"version":"p0-eski"})");

  ASSERT_EQ(CocukCalistir(veri, kok / "rapor.json"), 0);
  const auto metin = platform::ReadFile(kok / "rapor.json");
  ASSERT_TRUE(metin);
  const auto rapor = nlohmann::json::parse(*metin);
  EXPECT_EQ(rapor["baslik"], "Kaydedildi");
  EXPECT_TRUE(rapor["kapandi"].get<bool>());
  EXPECT_GE(rapor["saniye"].get<double>(), 2.0 - 1e-9);
  EXPECT_LT(rapor["saniye"].get<double>(), 2.1);
  // The first run only stored the request: nothing was deleted yet.
  EXPECT_TRUE(fs::exists(paket / "p1" / "active" / "tamam.json"));

  testkit::TestPlatform sonraki(AyniVeri(veri));
  ShellLog::Kur();
  EXPECT_EQ(KurtarmaIstek::Bekleyen(), "paket_temizle");
  const KurtarmaSonuc sonuc = KurtarmaIstek::Uygula();
  EXPECT_EQ(sonuc.Tur, "paket_temizle");
  EXPECT_TRUE(sonuc.UzagiAtla);
  EXPECT_FALSE(fs::exists(paket / "p1"));
  EXPECT_FALSE(fs::exists(paket / "p0"));
  EXPECT_EQ(KurtarmaIstek::Bekleyen(), "");
  EXPECT_TRUE(KurtarmaIstek::SonUygulanan().starts_with("paket_temizle|"));

  // The first run's shutdown is in the shared boot log.
  bool kapanis = false;
  for (const auto& s : ShellLog::SonSatirlar("boot", 300))
    kapanis |= s.find("kontrollu_kapanis quit") != std::string::npos;
  EXPECT_TRUE(kapanis);
}

}  // namespace
}  // namespace zarnovel::core::test
