/*
 * Runs the bulk content download of the boot against a local HTTP server and checks what the
 * caller, the loading screen, the console and the package log receive. Each scenario writes an app
 * configuration and, where wanted, a catalog and a cached bundle, then runs IcerikIndirme::Indir
 * until it reports. A recording screen attached to PatchScreen keeps the bar values and statuses
 * in order. A scenario either downloads, to the end or to a failure, or it must leave the bar
 * untouched.
 */
#include "core/package/icerik_indirme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/boot/patch_screen.hpp"
#include "core/package/paket_adres.hpp"
#include "core/support/shell_log.hpp"
#include "kit/http_server.hpp"
#include "kit/test_platform.hpp"
#include "platform/content/catalog_format.hpp"
#include "platform/content/content_system.hpp"
#include "platform/digest.hpp"
#include "shell/shell_runtime.hpp"

namespace zarnovel::core {
namespace {

namespace content = platform::content;
using platform::LogType;

TEST(IcerikIndirme, Mb) {
  // One MB is 1048576 bytes here, so 13107200 gives exactly 12.5. 52428 bytes lie just under 0.05
  // MB and show as 0.0, while 104858 lie just over 0.1.
  struct {
    std::int64_t bayt;
    std::string metin;
  } cases[] = {
      {13107200, "12.5 MB"}, {0, "0.0 MB"},       {1048576, "1.0 MB"}, {104858, "0.1 MB"},
      {52428, "0.0 MB"},     {1572864, "1.5 MB"}, {262144, "0.3 MB"},  // 0.25 MiB: a half goes away
                                                                       // from zero
  };
  for (const auto& c : cases) EXPECT_EQ(IcerikIndirme::Mb(c.bayt), c.metin) << c.bayt;
}

// Remembers every bar value and status text the loading screen was given.
class KayitliEkran final : public IPatchScreen {
 public:
  void SetProgress(float value01) override { degerler.push_back(value01); }
  void SetStatus(const std::optional<std::string>& text) override {
    // A nullopt status is not recorded, so the checks on the first and last entry see real texts
    // only.
    if (text) durumlar.push_back(*text);
  }
  void ShowError(const std::optional<std::string>&, ScreenAction, ScreenAction) override {}
  void ShowSupportButton(ScreenAction) override {}
  void Hide() override {}
  std::vector<float> degerler;
  std::vector<std::string> durumlar;
};

// The defaults describe a 12.5 MB bundle that is not cached, with the bar at 0.62 and a good
// result. A row names only what differs, but one that downloads must set indirir itself.
struct Senaryo {
  const char* ad = "";
  float baslangic = 0.62f;
  std::int64_t boyut = 13107200;
  std::vector<std::string> etiketler{"icerik"};
  bool onbellekte = false;   // an earlier run left the bundle in the cache
  bool ayarYok = false;      // the app ships no content settings
  bool yaridaKopar = false;  // the server drops the connection at 60 %
  bool sonuc = true;
  std::optional<std::string> sebepBasi{};  // the reason starts with this
  std::vector<std::pair<LogType, std::string>> satirlar{};
  bool indirir = false;  // the band runs: statuses, package-log line, progress
  // Has to be the text that Mb gives for boyut, so the two change together: 1572864 goes with "1.5
  // MB".
  std::string boyutMetni = "12.5 MB";
};

void Calistir(const Senaryo& s) {
  SCOPED_TRACE(s.ad);
  testkit::TestPlatform platform;
  testkit::HttpServer server;
  testkit::WriteFile(platform.folders().resources / "AppConfig.json",
                     nlohmann::json{{"paketBaseUrl", server.url("/paket")}}.dump());

  std::string veri(static_cast<std::size_t>(s.boyut), '\0');
  // The pattern repeats every 256 bytes inside a 4096-byte block, and the second term shifts it by
  // one from block to block. Neighbouring blocks therefore differ, and swapping them changes the
  // hash.
  for (std::size_t i = 0; i < veri.size(); ++i) veri[i] = static_cast<char>(i * 7 + i / 4096);
  const std::string sha = zarnovel::Sha256Hex(veri);
  const std::string yol = "/paket/Android/p1/content/ortak.bundle";
  testkit::HttpAnswer cevap{.body = veri, .contentType = "application/octet-stream"};
  // For the default size this is 7864320 of 13107200 bytes.
  if (s.yaridaKopar) cevap.dropAfter = veri.size() * 6 / 10;
  server.Answer(yol, cevap);

  const auto app = platform.folders().streamingAssets;
  if (!s.ayarYok) {
    // The catalog's addresses lie under the default root, while the server is known only through
    // paketBaseUrl. The download can reach it only if the root is replaced on the way.
    const std::string kok = std::string(PaketAdres::VarsayilanKok) + "/Android/p1/content/";
    // The app's own bundle never downloads; only the remote one may carry the label.
    const content::Catalog katalog{
        "zarnovel",
        "v1",
        {{"ortak", kok + "ortak.bundle", s.boyut, sha, s.etiketler, {}},
         {"menu", "bundles/menu.bundle", 4, std::string(64, 'a'), {"menu"}, {}}}};
    testkit::WriteFile(
        app / content::kSettingsFile,
        content::SettingsToJson({{{"zarnovel", "catalog.json", kok + "catalog.json"}}}));
    testkit::WriteFile(app / content::kAppContentFolder / "catalog.json",
                       content::CatalogToJson(katalog));
  }
  // The cache names a bundle by its SHA-256, so this file counts as already downloaded.
  if (s.onbellekte)
    testkit::WriteFile(platform.folders().persistentData / content::kBundleCacheFolderName / sha,
                       veri);

  PatchScreen::SetProgress(s.baslangic);
  KayitliEkran ekran;
  PatchScreen::Attach(&ekran);
  // Attaching may pass the stored progress on to the screen. Clearing after it leaves only what
  // Indir sends, which the check for an untouched bar depends on.
  ekran.degerler.clear();
  ekran.durumlar.clear();

  std::optional<bool> ok;
  std::optional<std::string> sebep;
  ShellRuntime::Calistir(IcerikIndirme::Indir([&](bool o, const std::optional<std::string>& r) {
    EXPECT_FALSE(ok.has_value()) << "reported once";
    ok = o;
    sebep = r;
  }));
  // Waits in real time, up to 60 s, because the bytes pass through a local connection. A failed
  // ASSERT leaves only this function, so the remaining scenarios still run.
  ASSERT_TRUE(platform.RunUntilRealtime([&] { return ok.has_value(); }, 60));
  // The holder was given the address of a local object, so it has to let go before this function
  // ends.
  PatchScreen::Detach(&ekran);

  EXPECT_EQ(*ok, s.sonuc);
  if (s.sebepBasi) {
    ASSERT_TRUE(sebep);
    EXPECT_TRUE(sebep->starts_with(*s.sebepBasi)) << *sebep;
  } else {
    EXPECT_EQ(sebep, std::nullopt);
  }
  for (const auto& [tur, satir] : s.satirlar)
    EXPECT_TRUE(platform.console().Contains(tur, satir)) << satir;

  // The line is expected for a broken download too, so it marks that a transfer was begun, not
  // that it succeeded.
  const auto paketLog = ShellLog::SonSatirlar(ShellLog::KanalPaket, 20);
  const bool logVar = std::any_of(paketLog.begin(), paketLog.end(), [&](const std::string& l) {
    return l.find("icerik_indirme " + s.boyutMetni) != std::string::npos;
  });
  EXPECT_EQ(logVar, s.indirir) << "package-log line";

  if (!s.indirir) {
    EXPECT_TRUE(ekran.degerler.empty()) << "the bar is left where it was";
    EXPECT_FLOAT_EQ(PatchScreen::Progress(), s.baslangic);
    return;
  }
  // A start of 0.62 gives 0.4, so the bar steps back once, while 0.25 stays 0.25. From that first
  // value on it may only rise.
  const float bant = std::min(s.baslangic, IcerikIndirme::BaslaTavan);
  ASSERT_FALSE(ekran.degerler.empty());
  EXPECT_FLOAT_EQ(ekran.degerler.front(), bant) << "the band starts at min(progress, 0.4)";
  EXPECT_TRUE(std::is_sorted(ekran.degerler.begin(), ekran.degerler.end()))
      << "the bar only rises inside the band";
  EXPECT_GE(ekran.degerler.front(), bant);
  EXPECT_LE(ekran.degerler.back(), IcerikIndirme::BitisProgress);
  ASSERT_FALSE(ekran.durumlar.empty());
  EXPECT_EQ(ekran.durumlar.front(), "Oyun içeriği indiriliyor… 0 / " + s.boyutMetni);
  for (const auto& d : ekran.durumlar)
    if (d != "Oyun içeriği hazır.") {
      // Two forms are allowed: a bare "0 / 12.5 MB" at the start, and "3.1 MB / 12.5 MB" once
      // bytes have arrived.
      EXPECT_TRUE(d.starts_with("Oyun içeriği indiriliyor… ")) << d;
      EXPECT_TRUE(d.ends_with(" MB / " + s.boyutMetni) || d.ends_with("0 / " + s.boyutMetni)) << d;
    }
  if (s.sonuc) {
    EXPECT_FLOAT_EQ(ekran.degerler.back(), IcerikIndirme::BitisProgress);
    EXPECT_EQ(ekran.durumlar.back(), "Oyun içeriği hazır.");
    EXPECT_EQ(content::ContentSystem::Current().GetDownloadSizeAsync("icerik").Result(), 0)
        << "the next boot finds everything cached";
  } else {
    EXPECT_LT(ekran.degerler.back(), IcerikIndirme::BitisProgress) << "the bar stays where it was";
    EXPECT_NE(ekran.durumlar.back(), "Oyun içeriği hazır.");
  }
  EXPECT_FALSE(content::ContentSystem::Current().downloading());
}

TEST(IcerikIndirme, Indir) {
  // A cached bundle and a label that is in no catalog both count as success, since the boot can go
  // on without a download. Only the dropped connection and the missing settings report false, each
  // with a reason. The expected address stops before the port, as the reason is compared by its
  // beginning.
  const Senaryo senaryolar[] = {
      {.ad = "from 0.62 the bar moves back to 0.4",
       .satirlar = {{LogType::Log, "[Icerik] indirilecek: 12.5 MB"},
                    {LogType::Log, "[Icerik] indirildi: 12.5 MB"}},
       .indirir = true},
      {.ad = "from 0.25 the band starts there",
       .baslangic = 0.25f,
       .boyut = 1572864,
       .indirir = true,
       .boyutMetni = "1.5 MB"},
      {.ad = "already cached",
       .baslangic = 0.55f,
       .onbellekte = true,
       .satirlar = {{LogType::Log, "[Icerik] içerik önbellekte, indirme yok."}}},
      {.ad = "label in no catalog",
       .etiketler = {"baska"},
       .satirlar = {{LogType::Warning,
                     "[Icerik] 'icerik' etiketi katalogda yok → toplu indirme atlandı."}}},
      {.ad = "connection drops at 60 %",
       .yaridaKopar = true,
       .sonuc = false,
       .sebepBasi = "indirme başarısız: http://127.0.0.1:",
       .indirir = true},
      {.ad = "content settings missing",
       .ayarYok = true,
       .sonuc = false,
       .sebepBasi = "Assetra başlatılamadı: settings file "},
  };
  for (const auto& s : senaryolar) Calistir(s);
}

}  // namespace
}  // namespace zarnovel::core
