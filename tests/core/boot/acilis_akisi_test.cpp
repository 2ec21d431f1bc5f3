#include "core/boot/acilis_akisi.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/boot/boot_scene.hpp"
#include "core/boot/game_bootstrap.hpp"
#include "core/boot/game_loader.hpp"
#include "core/boot/patch_screen.hpp"
#include "core/boot/patch_screen_view.hpp"
#include "core/package/kurtarma_istek.hpp"
#include "core/package/paket_depo.hpp"
#include "core/package/paket_saglik.hpp"
#include "core/support/destek_ekrani.hpp"
#include "core/support/shell_log.hpp"
#include "kit/http_server.hpp"
#include "kit/linked_game.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "pack/publisher.hpp"
#include "pack/signing_key.hpp"
#include "platform/content/content_system.hpp"
#include "platform/engine.hpp"
#include "platform/ui.hpp"
#include "shell/app_config.hpp"
#include "shell/shell.hpp"

namespace zarnovel::core {
namespace {
namespace fs = std::filesystem;
using platform::LogType;

constexpr const char* kGameDir = ZARNOVEL_GAME_DIR;

// Every progress value the stages wrote, in order.
class ProgressRecorder final : public IPatchScreen {
 public:
  void SetProgress(float v) override { values.push_back(v); }
  void SetStatus(const std::optional<std::string>&) override {}
  void ShowError(const std::optional<std::string>&, ScreenAction, ScreenAction) override {}
  void ShowSupportButton(ScreenAction) override {}
  void Hide() override {}
  std::vector<float> values;
};

// A device over several starts: one data folder (files and preferences) that
// outlives each "process" (a fresh test platform), an installed app with the
// sample game as its embedded build, and a package server on loopback.
class AcilisAkisiTest : public ::testing::Test {
 public:  // the case tables arrange through the fixture
  void SetUp() override {
    server.Serve(tree.path());
    server.Answer("/api/paket/olay", testkit::HttpAnswer{.status = 200, .body = "{}"});
    NewProcess();
  }
  void TearDown() override { tp.reset(); }

  // Ends the current process (without the app's quit) and starts a new one.
  void NewProcess(bool withServer = true) {
    tp.reset();
    testkit::TestPlatformOptions options;
    options.filePrefs = true;
    options.dataFolder = data.path();
    tp = std::make_unique<testkit::TestPlatform>(options);
    // Without a server the addresses lead to a port nobody listens on.
    const std::string base =
        withServer ? "http://127.0.0.1:" + std::to_string(server.port())
                   : "http://127.0.0.1:" + std::to_string(testkit::HttpServer::RefusedPort());
    testkit::WriteFile(tp->folders().resources / "AppConfig.json",
                       R"({"apiBaseUrl":")" + base + R"(/api","paketBaseUrl":")" + base +
                           R"(/paket","livekitUrl":"ws://127.0.0.1:7880"})");
    InstallEmbedded("sample");
    testkit::WriteFile(tp->folders().streamingAssets / "assetra/settings.json",
                       R"({"format":1,"catalogs":[{"id":"zarnovel","builtIn":"","remote":")" +
                           std::string(AppConfig::CanliPaket) +
                           R"(/Android/p1/content/catalog.json"}]})");
  }

  void InstallEmbedded(const std::string& variant) {
    const fs::path hot = tp->folders().streamingAssets / "hot";
    fs::remove_all(hot);
    fs::copy(fs::path(kGameDir) / "hot" / variant, hot, fs::copy_options::recursive);
  }

  // Publishes a package of a built game variant, with one content bundle under "icerik".
  void Publish(const std::string& surum, const std::string& variant = "sample") {
    testkit::TempDir build("zv-boot-build");
    fs::copy(fs::path(kGameDir) / "hot" / variant, build.path(), fs::copy_options::recursive);
    testkit::WriteFile(build.path() / "content" / "ortak.bin", std::string(4096, 'c'));
    pack::PublishOptions options;
    options.build = build.path();
    options.version = surum;
    options.out = tree.path() / "paket";
    pack::Publish(options, Key());
  }
  void PublishNotice(int minKabuk) {
    pack::NoticeOptions options;
    options.out = tree.path() / "paket";
    options.minKabuk = minKabuk;
    options.lockOut = true;
    options.storeUrl = "https://store.example/zarnovel";
    pack::PublishNotice(options, Key());
  }
  static const pack::SigningKey& Key() {
    static const pack::SigningKey key =
        pack::SigningKey::Load(fs::path(ZARNOVEL_SOURCE_DIR) / "keys/dev/private.pem");
    return key;
  }
  fs::path Generation() const { return tree.path() / "paket/Android/p1"; }

  // A package written straight into the store, as an install would leave it.
  void InstallByHand(const std::string& surum, const std::optional<std::string>& variant) {
    const fs::path active = PaketDepo::ActiveKok();
    fs::create_directories(active / "hot");
    if (variant)
      fs::copy(fs::path(kGameDir) / "hot" / *variant, active / "hot" / surum,
               fs::copy_options::recursive);
    Tamam t;
    t.version = surum;
    t.hotKod = variant.has_value();
    t.yazildi = "2026-12-01T00:00:00Z";
    t.shellBuild = 1;
    t.olusturma = "2026-12-01T00:00:00Z";
    testkit::WriteFile(active / PaketDepo::TamamDosya, t.ToJson());
  }

  // The host's wiring: start-up hooks, then the boot scene.
  void Boot() {
    BootScene::Kur(tp->engine().world);
    tp->engine().world.Boot(BootScene::Ad);
  }

  // Frames of `dt` manual seconds, paced a little in real time so the network
  // thread and the file reads keep up; false when `done` did not come.
  bool RunUntil(const std::function<bool()>& done, double dt = 0.01, double timeout = 90) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      tp->RunFrames(1, dt);
    }
    return true;
  }
  void RunSeconds(double seconds, double dt = 0.01) {
    for (double t = 0; t < seconds; t += dt) {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      tp->RunFrames(1, dt);
    }
  }
  bool Has(std::string_view text) const { return tp->console().Contains(text); }
  bool Telemetry(const std::string& kod, const std::optional<std::string>& sebep = {}) const {
    return Has("[Telemetri] " + kod + (sebep ? " — " + *sebep : ""));
  }
  bool Started() {
    return RunUntil([] { return GameLoader::Started(); });
  }
  // Past the first game scene and the success grace.
  bool Succeeded() {
    return RunUntil([this] { return Telemetry("gomulu_ok") || Telemetry("heartbeat"); });
  }
  std::vector<std::string> BootLog() { return ShellLog::SonSatirlar(ShellLog::KanalBoot, 50); }
  bool BootLogHas(std::string_view text) {
    for (const auto& l : BootLog())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::size_t ManifestRequests() const {
    return server.requests("/paket/Android/p1/manifest.json").size();
  }
  bool Shown(std::string_view name) { return Node(name) != nullptr; }
  platform::ui::NodePtr Node(std::string_view name) {
    return tp->engine().ui().Find(name, platform::ui::Match::ActiveOnly);
  }

  testkit::TempDir data{"zv-boot-data"};
  testkit::TempDir tree{"zv-boot-tree"};
  testkit::HttpServer server;
  ProgressRecorder rec;  // outlives the platform, which may still tell it things
  std::unique_ptr<testkit::TestPlatform> tp;
};

TEST_F(AcilisAkisiTest, FirstStartResetsTheGenerationOnceAndBootsTheEmbeddedBuild) {
  NewProcess(false);
  Boot();
  auto& engine = tp->engine();
  EXPECT_EQ(engine.time.TargetFrameRate(), 60);
  EXPECT_EQ(engine.time.VSyncCount(), 0);
  EXPECT_FALSE(engine.system.orientation.portrait);
  EXPECT_FALSE(engine.system.orientation.portraitUpsideDown);
  EXPECT_TRUE(engine.system.orientation.landscapeLeft && engine.system.orientation.landscapeRight);
  EXPECT_TRUE(Has("[Zarnovel] Bootstrap | API=http://127.0.0.1:"));
  EXPECT_TRUE(Has("| LiveKit=ws://127.0.0.1:7880 | Scene=Boot"));
  EXPECT_TRUE(Has("[Acilis] kabuk p1 · paket klasörü: " + PaketDepo::KusakKok().string()));
  EXPECT_TRUE(Telemetry("kabuk_kusak_degisti", "bilinmiyor → p1"));
  EXPECT_TRUE(Telemetry("kabuk_kusak_temizlendi", "p1"));
  EXPECT_EQ(PaketSaglik::GorulenKabuk(), 1);
  EXPECT_TRUE(BootLogHas("zincir_basladi kusak p1 · "));

  ASSERT_TRUE(Succeeded());
  EXPECT_EQ(GameLoader::LoadedPackageVersion(), "embedded");
  EXPECT_EQ(Shell::Services().Device().PackageVersion(), "embedded");
  EXPECT_TRUE(Telemetry("gomulu_ok", "hic_uzak"));
  EXPECT_TRUE(BootLogHas("acilis_basarili embedded (embedded)"));
  EXPECT_EQ(PatchScreen::Progress(), 1.0f);

  // The next start knows the generation: no second reset.
  NewProcess(false);
  Boot();
  ASSERT_TRUE(Started());
  EXPECT_FALSE(Telemetry("kabuk_kusak_degisti"));
}

TEST_F(AcilisAkisiTest, ANewerPackageIsInstalledStartedAndConfirmedAfterTheGrace) {
  Publish("p1-yeni");
  ShellLog::Kur();
  GameLoader::EnsureStarted();
  PatchScreen::Attach(&rec);
  AcilisAkisi::Baslat();
  AcilisAkisi::Baslat();  // a second call starts nothing
  ASSERT_TRUE(Started());
  for (auto& r : server.requests())
    std::fprintf(stderr, "REQ %s %s\n", r.method.c_str(), r.target.c_str());
  EXPECT_EQ(ManifestRequests(), 1u);
  EXPECT_TRUE(AcilisAkisi::Kuruldu());
  EXPECT_TRUE(Telemetry("kuruldu"));
  EXPECT_EQ(GameLoader::LoadedPackageVersion(), "p1-yeni");
  EXPECT_TRUE(GameLoader::FromDownloadedPackage());
  EXPECT_EQ(PaketSaglik::Sayac("p1-yeni"), 1);  // counted before the code loaded

  // The bar: the catalog band ends at 0.70, then the content band starts again
  // from 0.4 and climbs back to 0.7 before the code band.
  const auto at70 = std::find_if(rec.values.begin(), rec.values.end(),
                                 [](float v) { return v >= 0.69f && v <= 0.71f; });
  ASSERT_NE(at70, rec.values.end());
  const auto back = std::find_if(at70, rec.values.end(), [](float v) { return v < 0.41f; });
  ASSERT_NE(back, rec.values.end());
  EXPECT_FLOAT_EQ(*back, 0.4f);
  EXPECT_NE(std::find_if(back, rec.values.end(), [](float v) { return v >= 0.7f; }),
            rec.values.end());

  ASSERT_TRUE(Succeeded());
  EXPECT_TRUE(Telemetry("heartbeat"));
  EXPECT_EQ(PaketSaglik::Sayac("p1-yeni"), 0);
  EXPECT_TRUE(BootLogHas("acilis_basarili p1-yeni (uzak)"));
}

TEST_F(AcilisAkisiTest, CounterOneThenTwoThenTheCrashLoopFallback) {
  Publish("p1-bozuk");
  // Start 1 installs the package; the app dies before the success mark.
  Boot();
  ASSERT_TRUE(Started());
  EXPECT_EQ(PaketSaglik::Sayac("p1-bozuk"), 1);
  RunSeconds(1);  // the first scene, but not 3 s after it

  // Start 2: the earlier start is reported, and this one counts again.
  NewProcess();
  Boot();
  ASSERT_TRUE(Started());
  EXPECT_TRUE(Telemetry("onceki_yarim", "1/2"));
  EXPECT_EQ(GameLoader::LoadedPackageVersion(), "p1-bozuk");
  EXPECT_EQ(PaketSaglik::Sayac("p1-bozuk"), 2);
  RunSeconds(2.5);
  EXPECT_FALSE(Telemetry("heartbeat"));

  // Start 3: the counter has reached the limit.
  NewProcess();
  Boot();
  EXPECT_TRUE(AcilisAkisi::Kurtarildi());
  EXPECT_TRUE(Telemetry("cokme_kurtarma", "p1-bozuk"));
  EXPECT_TRUE(tp->console().Contains(LogType::Error,
                                     "[Acilis] paket p1-bozuk iki açılışta da "
                                     "başarısız → GÖMÜLÜ PAKETE DÖNÜLDÜ."));
  EXPECT_EQ(PaketSaglik::KaraSurum(), "p1-bozuk");
  EXPECT_FALSE(PaketDepo::Yuklu().Var());
  ASSERT_TRUE(Succeeded());
  EXPECT_EQ(ManifestRequests(), 2u);  // none in the third start
  EXPECT_EQ(GameLoader::LoadedPackageVersion(), "embedded");
  EXPECT_TRUE(Telemetry("gomulu_ok", "kurtarma"));
}

// A full or read-only disk: the crash counter cannot be stored, so the
// downloaded code would run with nothing to blacklist it if it crashed.
TEST_F(AcilisAkisiTest, AStartAttemptThatCannotBeSavedOpensTheEmbeddedBuild) {
  InstallByHand("p1-kurulu", "sample");
  fs::create_directories(data.path() / "prefs.json");  // the store can never be written
  NewProcess(false);
  Boot();
  ASSERT_TRUE(Started());
  EXPECT_EQ(GameLoader::LoadedPackageVersion(), "embedded");
  EXPECT_TRUE(tp->console().Contains(LogType::Error,
                                     "[PaketSaglik] tercihler kaydedilemedi "
                                     "(paket.cokme.sayi) — disk dolu ya da "
                                     "yazılamıyor."));
  EXPECT_TRUE(tp->console().Contains(LogType::Error,
                                     "[Acilis] p1-kurulu için deneme sayacı "
                                     "kaydedilemedi → bu açılış gömülü paketle."));
  EXPECT_TRUE(Telemetry("tercih_kaydedilemedi", "paket.cokme.sayi"));
  EXPECT_EQ(PaketSaglik::Denenen(), std::nullopt);
  EXPECT_TRUE(PaketDepo::Yuklu().Var());  // kept for a start that can count it
}

TEST_F(AcilisAkisiTest, SuccessReasonOfTheEmbeddedBuildFollowsWhatTheCheckFound) {
  struct Case {
    const char* name;
    std::function<void(AcilisAkisiTest&)> arrange;
    const char* reason;
  };
  const Case cases[] = {
      {"no server", [](AcilisAkisiTest& t) { t.NewProcess(false); }, "hic_uzak"},
      {"nothing published", [](AcilisAkisiTest&) {}, "hic_uzak"},
      {"bad signature",
       [](AcilisAkisiTest& t) {
         t.Publish("p1-imzasiz");
         testkit::WriteFile(t.Generation() / "manifest.sig", std::string(88, 'A') + "\n");
       },
       "hot_yok"},
      {"recovery asked for the embedded build",
       [](AcilisAkisiTest& t) {
         t.Publish("p1-atlanan");
         ASSERT_TRUE(KurtarmaIstek::Yaz(KurtarmaIstek::TurEmbedded, "destek"));
         t.NewProcess();
       },
       "kurtarma"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tree.path() / "paket");
    fs::remove_all(data.path() / "paket");
    NewProcess();
    c.arrange(*this);
    const auto before = ManifestRequests();
    Boot();
    ASSERT_TRUE(Succeeded());
    EXPECT_EQ(GameLoader::LoadedPackageVersion(), "embedded");
    EXPECT_TRUE(Telemetry("gomulu_ok", c.reason));
    if (std::string(c.reason) == "kurtarma") {
      EXPECT_EQ(ManifestRequests(), before);
    }
  }
}

TEST_F(AcilisAkisiTest, APackageWithoutCodeIsCountedWhileTheCodeComesFromTheApp) {
  InstallByHand("p1-icerik", std::nullopt);
  NewProcess(false);
  Boot();
  ASSERT_TRUE(Started());
  EXPECT_EQ(GameLoader::LoadedPackageVersion(), "p1-icerik");
  EXPECT_FALSE(GameLoader::FromDownloadedPackage());
  EXPECT_EQ(PaketSaglik::Sayac("p1-icerik"), 1);
  ASSERT_TRUE(Succeeded());
  EXPECT_TRUE(Telemetry("heartbeat"));
  EXPECT_TRUE(BootLogHas("acilis_basarili p1-icerik (embedded)"));
}

// A downloaded package whose code fails in any of the loader's ways is given up
// for the embedded build within the same start.
TEST_F(AcilisAkisiTest, EveryCodeLoadFailureOfAPackageFallsBackToTheEmbeddedBuild) {
  struct Case {
    const char* name;
    const char* variant;
    std::function<void(const fs::path& hot)> damage;
    const char* telemetry;
  };
  const auto none = [](const fs::path&) {};
  const Case cases[] = {
      {"list missing", "sample", [](const fs::path& h) { fs::remove(h / "list.txt"); }, "list_txt"},
      {"metadata missing", "sample",
       [](const fs::path& h) { fs::remove(h / "aot/Zarnovel.Rules.dll.bytes"); }, "aot_okunamadi"},
      {"metadata refused", "sample",
       [](const fs::path& h) { testkit::WriteFile(h / "aot/Zarnovel.Rules.dll.bytes", "çöp"); },
       "aot_red"},
      {"module unreadable", "sample",
       [](const fs::path& h) {
         fs::remove(h / "Zarnovel.Game.dll.bytes");
         fs::create_directories(h / "Zarnovel.Game.dll.bytes");
       },
       "dll_okunamadi"},
      {"module not loadable", "sample",
       [](const fs::path& h) { testkit::WriteFile(h / "Zarnovel.Game.dll.bytes", "not elf"); },
       "assembly_load"},
      {"entry class missing", "broken_noentry", none, "gameapp_yok"},
      {"start throws", "broken_throw", none, "start_ex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data.path() / "paket");
    NewProcess(false);
    PaketSaglik::Temizle();  // the last case's blacklist
    PaketSaglik::KabukGoruldu(1);
    InstallByHand("p1-kotu", c.variant);
    c.damage(PaketDepo::ActiveKok() / "hot" / "p1-kotu");
    Boot();
    ASSERT_TRUE(Started());
    EXPECT_TRUE(Telemetry(c.telemetry));
    EXPECT_EQ(GameLoader::LoadedPackageVersion(), "embedded");
    EXPECT_EQ(PaketSaglik::KaraSurum(), "p1-kotu");
    EXPECT_FALSE(PaketDepo::Yuklu().Var());
    EXPECT_EQ(PatchScreen::Status(), "Giriş ekranı açılıyor…");
    EXPECT_TRUE(Telemetry("gomuluye_don", "p1-kotu"));
  }
}

TEST_F(AcilisAkisiTest, WhenTheEmbeddedBuildFailsTooRetryAndStoreAreOfferedAndRetryLoadsAgain) {
  NewProcess(false);
  InstallByHand("p1-kotu", "broken_throw");
  fs::remove(tp->folders().streamingAssets / "hot/list.txt");
  Boot();
  ASSERT_TRUE(RunUntil([] {
    return PatchScreen::Error().has_value() &&
           PatchScreen::Error()->starts_with("Oyun açılamadı\n");
  }));
  EXPECT_EQ(*PatchScreen::Error(), "Oyun açılamadı\nhot paket yok (hot/list.txt okunamadı)");
  EXPECT_TRUE(Telemetry("gomulu_de_acilmadi"));
  // The broken game took the boot scene away with its own; the error brings it back.
  ASSERT_TRUE(RunUntil([this] { return Node("retryButton") != nullptr; }));
  EXPECT_TRUE(Shown("errorText"));
  RunSeconds(3.5);  // its first scene counts for nothing
  EXPECT_FALSE(Telemetry("gomulu_ok"));
  EXPECT_FALSE(Telemetry("heartbeat"));
  ASSERT_NE(Node("storeButton"), nullptr);

  EXPECT_TRUE(tp->engine().ui().Click("storeButton"));
  EXPECT_EQ(tp->engine().system.openedUrls(),
            std::vector<std::string>{
                "https://play.google.com/store/apps/details?id=com.melvask.zarnovel"});

  // The app's build is whole again: the retry runs the sequence from the start
  // and loads the code once more.
  InstallEmbedded("sample");
  EXPECT_TRUE(tp->engine().ui().Click("retryButton"));
  EXPECT_TRUE(Has("[Acilis] Tekrar dene → açılış zinciri baştan."));
  ASSERT_TRUE(Started());
  EXPECT_FALSE(PatchScreen::Error().has_value());
  EXPECT_EQ(GameLoader::LoadedPackageVersion(), "embedded");
}

TEST_F(AcilisAkisiTest, ATooOldAppGetsTheStoreScreenAndRetryChecksAgain) {
  Publish("p1-yeni");
  Boot();
  ASSERT_TRUE(Started());  // a usable package installed
  NewProcess();
  PublishNotice(2);
  Boot();
  ASSERT_TRUE(RunUntil([] { return PatchScreen::Error().has_value(); }));
  EXPECT_EQ(*PatchScreen::Error(),
            "Bu sürüm artık desteklenmiyor.\nDevam etmek için uygulamayı güncelleyin.");
  EXPECT_TRUE(tp->console().Contains(LogType::Error, "[Acilis] oyun açılmıyor: "));
  RunSeconds(0.5);
  EXPECT_FALSE(GameLoader::Started());

  EXPECT_TRUE(tp->engine().ui().Click("storeButton"));
  EXPECT_EQ(tp->engine().system.openedUrls(),
            std::vector<std::string>{"https://store.example/zarnovel"});

  const auto notices = server.requests("/paket/Android/zorunlu.json").size();
  fs::remove(tree.path() / "paket/Android/zorunlu.json");
  EXPECT_TRUE(tp->engine().ui().Click("retryButton"));
  ASSERT_TRUE(Started());
  EXPECT_EQ(server.requests("/paket/Android/zorunlu.json").size(), notices + 1);
  EXPECT_EQ(GameLoader::LoadedPackageVersion(), "p1-yeni");
}

TEST_F(AcilisAkisiTest, ContentThatCannotBeDownloadedStopsTheStartUntilARetryGetsIt) {
  Publish("p1-yeni");
  const fs::path bundles = Generation() / "content";
  const fs::path aside = tree.path() / "aside";
  fs::rename(bundles, aside);
  fs::create_directories(bundles);
  for (const auto& e : fs::directory_iterator(aside))
    if (e.path().filename().string().starts_with("catalog")) fs::copy(e.path(), bundles);

  Boot();
  ASSERT_TRUE(RunUntil([] { return PatchScreen::Error().has_value(); }));
  EXPECT_EQ(*PatchScreen::Error(),
            "Oyun içeriği indirilemedi.\nİnternet bağlantınızı kontrol edip tekrar deneyin.");
  EXPECT_TRUE(Telemetry("icerik_indirilemedi"));
  EXPECT_TRUE(tp->console().Contains(LogType::Error, "[Acilis] oyun içeriği indirilemedi: "));
  EXPECT_EQ(Node("storeButton"), nullptr);
  RunSeconds(0.5);
  EXPECT_FALSE(GameLoader::Started());
  // With the error the support button shows at once, and opens the support screen.
  EXPECT_FALSE(DestekEkrani::Acik());
  EXPECT_TRUE(tp->engine().ui().Click("supportButton"));
  EXPECT_TRUE(DestekEkrani::Acik());

  fs::remove_all(bundles);
  fs::rename(aside, bundles);
  EXPECT_TRUE(tp->engine().ui().Click("retryButton"));
  ASSERT_TRUE(Started());
  EXPECT_FALSE(AcilisAkisi::Kuruldu());  // installed by the first run, current in the second
  EXPECT_EQ(GameLoader::LoadedPackageVersion(), "p1-yeni");
}

TEST_F(AcilisAkisiTest, ARecoveryThatSkipsTheCheckHoldsAfterARetry) {
  Publish("p1-yeni");  // would be installed if the check ran
  ASSERT_TRUE(KurtarmaIstek::Yaz(KurtarmaIstek::TurAktifPaketSil, "destek"));
  NewProcess();
  // Content the app knows about but cannot get: the run stops with a retry.
  testkit::WriteFile(
      tp->folders().streamingAssets / "assetra/catalog.json",
      R"({"format":1,"id":"zarnovel","version":"x","bundles":[{"name":"ortak",)"
      R"("location":"https://cdn.zarnovel.example/paket/Android/p1/content/yok.bin",)"
      R"("size":10,"sha256":")" +
          std::string(64, 'a') + R"(","keys":["icerik"],"dependencies":[]}]})");
  testkit::WriteFile(tp->folders().streamingAssets / "assetra/settings.json",
                     R"({"format":1,"catalogs":[{"id":"zarnovel","builtIn":"catalog.json",)"
                     R"("remote":""}]})");
  Boot();
  ASSERT_TRUE(RunUntil([] { return PatchScreen::Error().has_value(); }));
  EXPECT_TRUE(AcilisAkisi::Kurtarildi());
  EXPECT_TRUE(KurtarmaIstek::SonUygulanan().starts_with("aktif_paket_sil|"));
  EXPECT_TRUE(tp->engine().ui().Click("retryButton"));
  ASSERT_TRUE(RunUntil([] { return PatchScreen::Error().has_value(); }));
  EXPECT_TRUE(AcilisAkisi::Kurtarildi());
  EXPECT_EQ(ManifestRequests(), 0u);
  EXPECT_EQ(tp->console().CountContaining("[Acilis] Tekrar dene"), 1u);
}

TEST(GameBootstrapKareHizi, DisplayRateRoundedHalvesToEvenAndHeldTo60To120) {
  struct Case {
    unsigned numerator, denominator;
    int fps;
  };
  const Case cases[] = {{60000, 1001, 60}, {144, 1, 120}, {30, 1, 60},   {90, 1, 90},
                        {121, 2, 60},      {123, 2, 62},  {241, 2, 120}, {60, 0, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
    EXPECT_EQ(GameBootstrap::HedefKareHizi({c.numerator, c.denominator}), c.fps);
  }
}

TEST_F(AcilisAkisiTest, CachesAreDeletedWithTheirConsoleLines) {
  const fs::path catalogs = AcilisAkisi::KatalogOnbellekKlasor();
  EXPECT_EQ(catalogs, tp->folders().persistentData / "assetra-catalogs");
  testkit::WriteFile(catalogs / "zarnovel.json", "{}");
  AcilisAkisi::OnbellekleriSil();
  EXPECT_FALSE(fs::exists(catalogs));
  EXPECT_TRUE(Has("[Acilis] uzak katalog önbelleği silindi: " + catalogs.string()));
  EXPECT_TRUE(Has("[Acilis] Assetra bundle önbelleği temizleniyor: tamam"));

  // Nothing to delete: no line for the catalogs.
  tp->console().ClearCaptured();
  AcilisAkisi::OnbellekleriSil();
  EXPECT_FALSE(Has("uzak katalog önbelleği silindi"));
}

// The game linked into the program (here: opened as a shared object before the
// start, as a program that names it as a needed library has it). It starts in the
// start-up hook, before the boot scene, and asks for its first scene right there.
class AcilisAkisiLinkedGameTest : public AcilisAkisiTest {
 protected:
  // Closed after the platform is gone (the base's TearDown).
  testkit::LinkedSampleGame game{fs::path(kGameDir) / "hot" / "sample"};
};

TEST_F(AcilisAkisiLinkedGameTest, ALinkedInGameCompletesItsStart) {
  ASSERT_TRUE(game);
  NewProcess(false);
  Boot();
  EXPECT_TRUE(Has("[GameLoader] başladı: Zarnovel.GameApp (doğrudan tip)"));
  EXPECT_EQ(tp->engine().world.activeSceneName(), "Boot");
  ASSERT_TRUE(Succeeded());
  EXPECT_TRUE(Telemetry("gomulu_ok", "hic_uzak"));
  EXPECT_TRUE(BootLogHas("acilis_basarili embedded (embedded)"));
  EXPECT_FALSE(Has("ek metadata listesi"));  // no code was loaded
  EXPECT_EQ(tp->engine().world.activeSceneName(), "Lobi");
  EXPECT_FALSE(Shown("PatchScreen")) << "the loading screen is gone";
  EXPECT_EQ(PatchScreen::Progress(), 1.0f);
  EXPECT_EQ(Shell::Services().Device().PackageVersion(), "embedded");
}

// An error the boot flow shows while the game runs (the store screen here) does
// not take the game's scene away for the boot scene.
TEST_F(AcilisAkisiLinkedGameTest, AnErrorWhileTheGameRunsKeepsItsScene) {
  ASSERT_TRUE(game);
  PublishNotice(2);
  NewProcess();
  Boot();
  ASSERT_TRUE(RunUntil([] { return PatchScreen::Error().has_value(); }));
  EXPECT_EQ(*PatchScreen::Error(),
            "Bu sürüm artık desteklenmiyor.\nDevam etmek için uygulamayı güncelleyin.");
  RunSeconds(0.5);
  EXPECT_TRUE(GameLoader::Started());
  EXPECT_EQ(tp->engine().world.activeSceneName(), "Lobi");
}

}  // namespace
}  // namespace zarnovel::core
