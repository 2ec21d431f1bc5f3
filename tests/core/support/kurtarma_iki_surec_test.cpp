// A repair chosen on the support screen survives the controlled shutdown and is
// applied by the next start: the first run is a child process (this test binary
// started again on its entry test), the next start is this process, both over
// the same data folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/package/kurtarma_istek.hpp"
#include "core/support/destek_ekrani.hpp"
#include "core/support/shell_log.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "platform/file_util.hpp"
#include "platform/ui.hpp"

extern char** environ;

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
  std::vector<std::string> ortam;
  for (char** e = environ; *e; ++e) ortam.emplace_back(*e);
  ortam.push_back(std::string(kVeri) + "=" + veri.string());
  ortam.push_back(std::string(kRapor) + "=" + rapor.string());
  std::vector<char*> envp;
  for (auto& s : ortam) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe",
              filtre = "--gtest_filter=KurtarmaCocuguGirisi.DISABLED_Onar",
              hepsi = "--gtest_also_run_disabled_tests";
  char* argv[] = {program.data(), filtre.data(), hepsi.data(), nullptr};
  posix_spawn_file_actions_t eylemler;
  ::posix_spawn_file_actions_init(&eylemler);
  ::posix_spawn_file_actions_addopen(&eylemler, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int sonuc = ::posix_spawn(&pid, program.c_str(), &eylemler, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&eylemler);
  if (sonuc != 0) return -1;
  int durum = 0;
  if (::waitpid(pid, &durum, 0) != pid) return -1;
  return WIFEXITED(durum) ? WEXITSTATUS(durum) : -1;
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
