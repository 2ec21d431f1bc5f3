#include "core/package/paket_kurulum.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/boot/patch_screen.hpp"
#include "core/package/paket_depo.hpp"
#include "core/package/paket_telemetri.hpp"
#include "kit/child_process.hpp"
#include "kit/child_test.hpp"
#include "kit/http_server.hpp"
#include "kit/small_disk.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "platform/digest.hpp"
#include "platform/file_util.hpp"
#include "platform/url_path.hpp"
#include "shell/shell_runtime.hpp"

namespace zarnovel::core {
namespace {
namespace fs = std::filesystem;
using platform::LogType;

// Remembers every status text the loading screen was given.
class KayitliEkran final : public IPatchScreen {
 public:
  // The bar is read through PatchScreen::Progress, so nothing is kept here.
  void SetProgress(float) override {}
  // A missing text is not recorded; the others are kept in order of arrival, repeats included.
  // ProgressMovesThroughTheBand relies on that to show that an unchanged percentage sends no new
  // text.
  void SetStatus(const std::optional<std::string>& text) override {
    if (text) durumlar.push_back(*text);
  }
  void ShowError(const std::optional<std::string>&, ScreenAction, ScreenAction) override {}
  void ShowSupportButton(ScreenAction) override {}
  void Hide() override {}
  std::vector<std::string> durumlar;
};

// Gives repeatable bytes that depend on the seed, so files made from different seeds have
// different digests. For the seed "a" the first byte is 0 + 7 + 97 = 104 and the second 31 + 7 +
// 97 = 135. The seed must not be empty, since its length is used as a divisor.
std::string Icerik(const std::string& tohum, std::size_t boyut) {
  std::string s(boyut, '\0');
  // The mask keeps the low byte, which also holds for seeds like "büyük", whose bytes are negative
  // where char is signed.
  for (std::size_t i = 0; i < boyut; ++i)
    s[i] = static_cast<char>((i * 31 + tohum.size() * 7 + tohum[i % tohum.size()]) & 0xff);
  return s;
}

class PaketKurulumTest : public ::testing::Test {
 protected:
  PaketKurulumTest() {
    testkit::WriteFile(platform.folders().resources / "AppConfig.json",
                       nlohmann::json{{"paketBaseUrl", server.url("/cdn/")}}.dump());
    server.Serve(sunucu);
    // The screen is attached by address, so the destructor has to detach it before `ekran` goes
    // away.
    PatchScreen::Attach(&ekran);
  }
  ~PaketKurulumTest() override { PatchScreen::Detach(&ekran); }

  // The server's folder for this platform and generation (PaketKokUrl).
  fs::path Kok() const { return sunucu / "cdn" / "Android" / "p1"; }

  // Publishes the files of version `surum` and returns its manifest.
  PaketManifest Yayinla(const std::string& surum,
                        const std::map<std::string, std::string>& dosyalar) {
    // Digest and size come from the contents passed in. A test that later overrides the server's
    // answer thereby makes it disagree with the manifest.
    PaketManifest m;
    m.schema = 1;
    m.version = surum;
    m.shellBuild = 1;
    m.platform = "android";
    m.createdAt = "2026-06-01T00:00:00Z";
    m.hotCode = PaketHotCode{true, false};
    // The catalog is only named here. Nothing is published at its path, and the installs still
    // succeed, since they leave content to Assetra.
    m.catalog = PaketCatalog{"content/catalog.json", "h"};
    // The list is optional; this makes it present and empty rather than absent.
    m.files.emplace();
    // A map is walked in name order, so the manifest lists files sorted whatever order the test
    // wrote them in, with capitals before small letters. Tests that need a certain file to come
    // last choose its name for that.
    for (const auto& [ad, icerik] : dosyalar) {
      const std::string yol = "hot/" + surum + "/" + ad;
      testkit::WriteFile(Kok() / yol, icerik);
      m.files->push_back({yol, Sha256Hex(icerik), static_cast<std::int64_t>(icerik.size())});
    }
    return m;
  }

  // Installs a package by hand as the active one, as an earlier run would have left it.
  void ActiveKur(const std::string& surum, const std::map<std::string, std::string>& dosyalar) {
    // Takes the same way as an install: files into staging, then the completion record, then the
    // swap.
    for (const auto& [ad, icerik] : dosyalar)
      testkit::WriteFile(PaketDepo::StagingKok(surum) / "hot" / surum / ad, icerik);
    std::optional<std::string> hata;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(PaketDepo::TamamYaz(surum, true, std::nullopt, hata));
    ASSERT_TRUE(PaketDepo::Takas(surum, hata));
  }

  // Returns nothing if the run did not end in time, which then differs from every expected result.
  std::optional<KurulumDurum> Kur(const PaketKarar& karar) {
    std::optional<KurulumDurum> sonuc;
    int cagri = 0;
    ShellRuntime::Calistir(PaketKurulum::Kur(karar, [&](KurulumDurum d) {
      sonuc = d;
      ++cagri;
    }));
    // Generous: sanitizer builds on a busy machine move megabytes slowly.
    EXPECT_TRUE(platform.RunUntilRealtime([&] { return sonuc.has_value(); }, 120))
        << "the install did not end";
    // The two extra frames give a wrongly repeated callback the chance to show up in the count.
    platform.RunFrames(2);
    EXPECT_LE(cagri, 1) << "the result is reported once";
    return sonuc;
  }

  // Counts over the whole life of the server, not per run, so a file fetched in two runs gives 2.
  std::size_t Istenen(const std::string& yol) const {
    return server.requests("/cdn/Android/p1/" + yol).size();
  }

  // Every file of the manifest is in the active package with its SHA-256.
  void ActiveDogrula(const PaketManifest& m) {
    // Looks only at what the manifest lists, and needs every path in it to be set. Further files
    // in the active folder would go unnoticed here.
    for (const auto& d : *m.files)
      EXPECT_TRUE(PaketDepo::Dogrula(PaketDepo::ActiveKok() / *d.path, d.sha256)) << *d.path;
  }

  // Declared first because `console` and `sunucu` are initialised from it.
  testkit::TestPlatform platform;
  platform::Console& console = platform.console();
  testkit::HttpServer server;
  fs::path sunucu = platform.root() / "sunucu";
  KayitliEkran ekran;
};

// A path is accepted only if it is relative and every piece between slashes is a plain name of at
// most 255 bytes. "." and ".." count only as whole pieces, so "..x" and "y.." pass. Empty pieces,
// backslashes, colons, a leading "~" and an embedded zero byte are refused.
TEST(PaketKurulumYol, HostilePathsAreNotSafe) {
  // The entry with a zero byte is given its length, 14, because a plain literal would end at that
  // byte and arrive as the harmless "hot/a".
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"hot/p1-a/Zarnovel.Game.dll.bytes", true},
      {"hot/p1-a/aot/mscorlib.dll.bytes", true},
      {"hot/p1-a/ağaç ş.bytes", true},
      {"hot/p1-a/..x/y..", true},
      {"hot/" + std::string(255, 'a'), true},
      {"hot/../../etc/passwd", false},
      {"hot/p1-a/..", false},
      {"..", false},
      {"hot/./x", false},
      {"hot//x", false},
      {"hot/x/", false},
      {"/hot/x", false},
      {"/etc/passwd", false},
      {"~/x", false},
      {"~root/x", false},
      {"hot\\..\\x", false},
      {"hot/a\\b", false},
      {"C:/x", false},
      {"hot/a:b", false},
      {std::string("hot/a\0/../../x", 14), false},
      {"hot/" + std::string(256, 'a'), false},
      {"", false},
      {"   ", false},
      {std::nullopt, false},
  };
  for (const auto& [yol, guvenli] : cases)
    EXPECT_EQ(PaketKurulum::YolGuvenli(yol), guvenli) << yol.value_or("(null)");
}

// Only the second piece, the version, is exchanged: "hot/p1-b/aot/x.dll.bytes" with p1-a installed
// becomes "hot/p1-a/aot/x.dll.bytes". There is no counterpart without an installed version,
// outside "hot/", or when nothing follows the version.
TEST(PaketKurulumYol, CounterpartInTheActivePackage) {
  struct Case {
    std::optional<std::string> yol;
    std::optional<std::string> yuklu;
    std::optional<std::string> karsilik;
  };
  const Case cases[] = {
      {"hot/p1-b/Zarnovel.Game.dll.bytes", "p1-a", "hot/p1-a/Zarnovel.Game.dll.bytes"},
      {"hot/p1-b/aot/x.dll.bytes", "p1-a", "hot/p1-a/aot/x.dll.bytes"},
      {"hot/p1-b/x", std::nullopt, std::nullopt},
      {"hot/p1-b/x", " ", std::nullopt},
      {"content/p1-b/x", "p1-a", std::nullopt},
      {"hot/x", "p1-a", std::nullopt},
      {"hot//x", "p1-a", std::nullopt},
      {"hot/p1-b/", "p1-a", std::nullopt},
      {"", "p1-a", std::nullopt},
      {"hot/p1-b/x", "../..", std::nullopt},  // never points outside the active folder
  };
  for (const auto& c : cases)
    EXPECT_EQ(PaketKurulum::ActiveKarsiligi(c.yol, c.yuklu), c.karsilik) << c.yol.value_or("");
}

TEST_F(PaketKurulumTest, SelectionSkipsWhatCannotBeInstalled) {
  // Two of the seven entries are fit to install; each of the others breaks a single rule: wrong
  // folder, no path, blank digest, "..", or a capital in "Hot/".
  PaketManifest m;
  m.files = std::vector<PaketDosya>{
      {"hot/p1-b/a", "aa", 1}, {"content/x", "bb", 1}, {std::nullopt, "cc", 1},
      {"hot/p1-b/b", " ", 1},  {"hot/../b", "dd", 1},  {"Hot/p1-b/c", "ee", 1},
      {"hot/p1-b/c", "ff", 1},
  };
  // With code switched off even the good entries are not selected, and a missing manifest is
  // treated as an empty list.
  EXPECT_TRUE(PaketKurulum::Secilenler(&m, false).empty());
  EXPECT_TRUE(PaketKurulum::Secilenler(nullptr, true).empty());
  // Cleared so that the line count at the end covers the next call alone.
  console.ClearCaptured();
  const auto secilen = PaketKurulum::Secilenler(&m, true);
  ASSERT_EQ(secilen.size(), 2u);
  EXPECT_EQ(secilen[0].path, "hot/p1-b/a");
  EXPECT_EQ(secilen[1].path, "hot/p1-b/c");
  EXPECT_TRUE(console.Contains(LogType::Warning,
                               "[PaketKurulum] sha256'sı olmayan dosya atlandı: hot/p1-b/b"));
  EXPECT_TRUE(
      console.Contains(LogType::Error, "[PaketKurulum] tehlikeli dosya yolu REDDEDİLDİ: hot/../b"));
  // Paths outside "hot/" (content, another case) are passed over without a word.
  EXPECT_EQ(console.Captured().size(), 2u);
}

TEST_F(PaketKurulumTest, FreshInstallDownloadsVerifiesAndSwaps) {
  // Together 300000 + 70000 + 9 bytes, which the console line below rounds to 0.4 MB.
  const auto m = Yayinla("p1-b", {{"Zarnovel.Game.dll.bytes", Icerik("dll", 300000)},
                                  {"aot/mscorlib.dll.bytes", Icerik("aot", 70000)},
                                  {"list.txt", "mscorlib\n"}});
  EXPECT_EQ(Kur(PaketKarar::Uygun(m, true)), KurulumDurum::Tamam);
  EXPECT_EQ(PaketKurulum::SonDurum(), KurulumDurum::Tamam);
  // A finished run resets the flag; StoppedRunReportsNothingAndLeavesNoWorkerBehind shows that a
  // stopped one does not.
  EXPECT_FALSE(PaketKurulum::Calisiyor());
  const PaketYuklu y = PaketDepo::Yuklu();
  EXPECT_EQ(y.ToString(), "p1-b hotKod=True");
  ActiveDogrula(m);
  // The creation time comes from the manifest's createdAt and is carried into the completion
  // record unchanged.
  const auto kayit = Tamam::FromJson(*platform::ReadFile(PaketDepo::ActiveKok() / "tamam.json"));
  EXPECT_EQ(kayit->olusturma, "2026-06-01T00:00:00Z");
  // One connection carries every download of the run.
  EXPECT_EQ(server.connectionCount(), 1u);
  EXPECT_TRUE(console.Contains(
      LogType::Log, "[PaketKurulum] p1-b: 3 dosya, 0.4 MB — hot kod; içerik Assetra'a bırakıldı."));
  EXPECT_TRUE(console.Contains(LogType::Log,
                               "[PaketKurulum] p1-b kuruldu (3 dosya, 0 tanesi zaten duruyordu, 0 "
                               "tanesi yüklü paketten kopyalandı)."));
  // 0.62 is the top of the band this step may fill, not a full bar.
  EXPECT_FLOAT_EQ(PatchScreen::Progress(), 0.62f);
  EXPECT_EQ(PatchScreen::Status(), "Güncelleme hazırlanıyor…");
  EXPECT_FALSE(ekran.durumlar.empty());
  // Only the beginning is compared, since the first percentage shown depends on timing.
  EXPECT_EQ(ekran.durumlar.front().rfind("Güncelleme indiriliyor %", 0), 0u);
}

TEST_F(PaketKurulumTest, WithoutCodeNothingIsDownloadedAndThePackageIsStillSwapped) {
  const auto m = Yayinla("p1-b", {{"Zarnovel.Game.dll.bytes", "dll"}});
  // The manifest does list a file, but the decision says that code is off. The version is
  // installed with no files and recorded with hotKod=False.
  EXPECT_EQ(Kur(PaketKarar::Uygun(m, false)), KurulumDurum::Tamam);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(PaketDepo::Yuklu().ToString(), "p1-b hotKod=False");
  EXPECT_TRUE(
      console.Contains("[PaketKurulum] p1-b: 0 dosya, 0.0 MB — hot kod KAPALI, indirilecek "
                       "dosya yok; içerik Assetra'a bırakıldı."));
  // Straight to the end of the band, no download percentage on the way.
  EXPECT_EQ(ekran.durumlar, std::vector<std::string>{"Güncelleme hazırlanıyor…"});
  EXPECT_FLOAT_EQ(PatchScreen::Progress(), 0.62f);
}

TEST_F(PaketKurulumTest, HostileEntriesAreLeftOutAndNothingIsWrittenOutsideStaging) {
  const auto temiz = Yayinla("p1-b", {{"Zarnovel.Game.dll.bytes", "dll"}});
  // The clean manifest is kept apart, because the final check walks a manifest and the hostile
  // entries must not be in the package.
  auto m = temiz;
  const std::string kotu[] = {
      "hot/../../../kacak",
      "hot/p1-b/../../../../kacak",
      "hot//kacak",
      "/tmp/zv-kacak",
      "~/zv-kacak",
      "hot\\..\\kacak",
      "hot/c:kacak",
      std::string("hot/p1-b/kacak\0/../../x", 24),
      "hot/" + std::string(300, 'k'),
  };
  // Each entry has a valid digest and size, so its path is the only thing that can keep it out.
  for (const auto& yol : kotu) m.files->push_back({yol, Sha256Hex("x"), 1});
  // The name may already exist on this machine, so the test compares before and after instead of
  // demanding that it be absent.
  const bool tmpOnce = fs::exists("/tmp/zv-kacak");
  // A bad entry is dropped and the rest is installed; it does not refuse the package as a bad
  // version name does.
  EXPECT_EQ(Kur(PaketKarar::Uygun(m, true)), KurulumDurum::Tamam);
  // Entries under "hot/" are refused aloud; anything else is not a code file at all.
  for (const auto& yol : kotu)
    EXPECT_EQ(
        console.Contains(LogType::Error, "[PaketKurulum] tehlikeli dosya yolu REDDEDİLDİ: " + yol),
        yol.starts_with("hot/"))
        << yol;
  // Searches the whole root by name, so a stray file is found wherever its path would have led.
  for (const auto& e : fs::recursive_directory_iterator(platform.root()))
    EXPECT_EQ(e.path().filename().string().find("kacak"), std::string::npos) << e.path();
  EXPECT_EQ(fs::exists("/tmp/zv-kacak"), tmpOnce);
  // The single request is for the one good file.
  EXPECT_EQ(server.requests().size(), 1u);
  ActiveDogrula(temiz);
}

TEST_F(PaketKurulumTest, VersionThatIsNotAFolderNameIsRefused) {
  auto m = Yayinla("p1-b", {{"Zarnovel.Game.dll.bytes", "dll"}});
  // The version becomes a folder name, so it needs its own check. The file path is a good one
  // here, which leaves the version as the only fault.
  m.version = "../../kacak";
  (*m.files)[0].path = "hot/x/Zarnovel.Game.dll.bytes";
  EXPECT_EQ(Kur(PaketKarar::Uygun(m, true)), KurulumDurum::Bozuk);
  EXPECT_TRUE(console.Contains(LogType::Error,
                               "[PaketKurulum] tehlikeli sürüm adı REDDEDİLDİ: ../../kacak"));
  EXPECT_TRUE(
      console.Contains("[Telemetri] tehlikeli_surum — sürüm adı klasör adı olamaz: ../../kacak"));
  // The refusal comes before the first download.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(PaketDepo::KusakKok() / "kacak"));
  EXPECT_FALSE(fs::exists(PaketDepo::Kok() / "kacak"));
}

TEST_F(PaketKurulumTest, UnchangedFilesAreCopiedFromTheActivePackage) {
  const std::string ayni = Icerik("aynı", 50000);
  // Three situations in one package: code that changed, a file that is the same in both versions,
  // and an active copy whose bytes do not match the new digest.
  ActiveKur("p1-a", {{"Zarnovel.Game.dll.bytes", "eski dll"},
                     {"aot/ortak.dll.bytes", ayni},
                     {"aot/bozuk.dll.bytes", "bozulmuş"}});
  const auto m = Yayinla("p1-b", {{"Zarnovel.Game.dll.bytes", "yeni dll"},
                                  {"aot/ortak.dll.bytes", ayni},
                                  {"aot/bozuk.dll.bytes", "asıl içerik"}});
  EXPECT_EQ(Kur(PaketKarar::Uygun(m, true)), KurulumDurum::Tamam);
  // Taken over from p1-a although the version in its path differs: the digest decides, not the
  // path.
  EXPECT_EQ(Istenen("hot/p1-b/aot/ortak.dll.bytes"), 0u);
  EXPECT_EQ(Istenen("hot/p1-b/aot/bozuk.dll.bytes"), 1u);  // the active copy does not match
  EXPECT_EQ(Istenen("hot/p1-b/Zarnovel.Game.dll.bytes"), 1u);
  EXPECT_EQ(PaketDepo::YukluSurum(), "p1-b");
  ActiveDogrula(m);
  // The swap replaces the whole active folder, so nothing of the old version stays beside the new
  // one.
  EXPECT_FALSE(fs::exists(PaketDepo::ActiveKok() / "hot/p1-a"));
  // A file taken over counts in both numbers, as already there and as copied. That is why one file
  // gives 1 and 1.
  EXPECT_TRUE(
      console.Contains("[PaketKurulum] p1-b kuruldu (3 dosya, 1 tanesi zaten duruyordu, 1 "
                       "tanesi yüklü paketten kopyalandı)."));
}

// A file listed twice is one target: fetched once, found in place at its
// second listing, and the staging tree is made durable around it; fresh and
// over an active package that holds it (its local step then runs first).
TEST_F(PaketKurulumTest, AFileListedTwiceIsFetchedOnceAndFoundAtItsSecondListing) {
  const std::string dll = Icerik("dll", 40000);
  for (const bool uzerine : {false, true}) {
    SCOPED_TRACE(uzerine ? "over an active package" : "fresh");
    const std::string surum = uzerine ? "p1-d" : "p1-c";
    if (uzerine) ActiveKur("p1-c2", {{"aot/b.dll.bytes", "eski"}});
    auto m = Yayinla(surum, {{"Zarnovel.Game.dll.bytes", dll}, {"aot/b.dll.bytes", "b"}});
    m.files->push_back((*m.files)[0]);
    ASSERT_EQ(Kur(PaketKarar::Uygun(m, true)), KurulumDurum::Tamam);
    EXPECT_EQ(Istenen("hot/" + surum + "/Zarnovel.Game.dll.bytes"), 1u);
    ActiveDogrula(m);
    EXPECT_TRUE(console.Contains("[PaketKurulum] " + surum +
                                 " kuruldu (3 dosya, 1 tanesi zaten duruyordu, 0 tanesi yüklü "
                                 "paketten kopyalandı)."));
  }
}

// Frames pace only what the loading screen shows. A file found changed is
// sent the moment its check ends, and once the last download is verified the
// package is made durable and swapped in, with no frame between; the routine
// then reports in its own order and the parked old package goes after that.
TEST_F(PaketKurulumTest, DownloadsAndTheSwapDoNotWaitForFrames) {
  const std::string ayni = Icerik("aynı", 300000);
  ActiveKur("p1-a", {{"Zarnovel.Game.dll.bytes", "eski dll"}, {"aot/ortak.dll.bytes", ayni}});
  const auto m = Yayinla("p1-b", {{"aot/ortak.dll.bytes", ayni},
                                  {"Zarnovel.Game.dll.bytes", "yeni dll"},
                                  {"aot/son.dll.bytes", Icerik("son", 200000)}});
  console.ClearCaptured();
  std::optional<KurulumDurum> sonuc;
  // Started directly, because the fixture's Kur would pump frames and hide a step that waits for
  // one.
  ShellRuntime::Calistir(
      PaketKurulum::Kur(PaketKarar::Uygun(m, true), [&](KurulumDurum d) { sonuc = d; }));
  platform.RunFrames(1);  // the run starts; from here on no frame runs until the swap

  // The record can be missing for a moment while the folders change places, so a failed read means
  // "not yet".
  const auto yeniActive = [] {
    const auto kayit = platform::ReadFile(PaketDepo::ActiveKok() / PaketDepo::TamamDosya);
    return kayit && kayit->find("\"p1-b\"") != std::string::npos;
  };
  // Waits in real time and runs no frames, so what happens in between is done without the main
  // loop.
  ASSERT_TRUE(testkit::WaitUntil(yeniActive, std::chrono::seconds(60)))
      << "the downloads or the swap waited for a frame";
  EXPECT_EQ(Istenen("hot/p1-b/Zarnovel.Game.dll.bytes"), 1u);
  EXPECT_EQ(Istenen("hot/p1-b/aot/son.dll.bytes"), 1u);
  EXPECT_EQ(Istenen("hot/p1-b/aot/ortak.dll.bytes"), 0u);
  EXPECT_FALSE(sonuc) << "the result is the routine's to report, on a frame";

  ASSERT_TRUE(platform.RunUntilRealtime([&] { return sonuc.has_value(); }));
  EXPECT_EQ(sonuc, KurulumDurum::Tamam);
  ActiveDogrula(m);
  // Keeps just the swap line and the installed line, to compare their order without the rest of
  // the output.
  std::vector<std::string> sonSatirlar;
  for (const auto& satir : console.Captured())
    if (satir.message.starts_with("[PaketDepo] takas") ||
        satir.message.find("kuruldu") != std::string::npos)
      sonSatirlar.push_back(satir.message);
  EXPECT_EQ(sonSatirlar, (std::vector<std::string>{
                             "[PaketDepo] takas tamam: active ← p1-b",
                             "[PaketKurulum] p1-b kuruldu (3 dosya, 1 tanesi zaten duruyordu, 1 "
                             "tanesi yüklü paketten kopyalandı)."}));
  // The old package is still parked when the result is reported and is removed later, so this
  // needs a wait of its own.
  EXPECT_TRUE(platform.RunUntilRealtime([] { return !PaketDepo::EskiParkta(); }))
      << "the old package stays parked";
  EXPECT_FALSE(fs::exists(PaketDepo::ActiveKok() / "hot/p1-a"));
}

// A file taken over from the active package shares its data with it; a later
// download into the same staged path must replace that file, never write into
// it, or the active package would change under the running game.
TEST_F(PaketKurulumTest, TakenOverFilesShareTheActiveDataAndDownloadsNeverWriteIntoIt) {
  // The first run is made to fail on purpose, so that the staging folder can be examined before a
  // swap moves it away.
  const std::string ayni = Icerik("ortak", 60000);
  ActiveKur("p1-a", {{"Zarnovel.Game.dll.bytes", "eski dll"},
                     {"ortak.bytes", ayni},
                     {"eski.bytes", "eski içerik"}});
  const fs::path activeOrtak = PaketDepo::ActiveKok() / "hot/p1-a/ortak.bytes";
  const fs::path activeEski = PaketDepo::ActiveKok() / "hot/p1-a/eski.bytes";
  const fs::path staged = PaketDepo::StagingKok("p1-b") / "hot/p1-b";
  // An earlier run left the active file linked where the new version needs other bytes.
  fs::create_directories(staged);
  // Both names now lead to the same data. Opening the staged one for writing would change the
  // active file too, which is what the checks below would reveal.
  fs::create_hard_link(activeEski, staged / "eski.bytes");
  const auto m = Yayinla("p1-b", {{"Zarnovel.Game.dll.bytes", "yeni dll"},
                                  {"ortak.bytes", ayni},
                                  {"eski.bytes", "yeni içerik"},
                                  {"zz-yok.bytes", "gelmeyecek"}});
  // "zz-yok" sorts last, so the other files are already staged when this 404 ends the run.
  server.Answer("/cdn/Android/p1/hot/p1-b/zz-yok.bytes", {.status = 404});
  EXPECT_EQ(Kur(PaketKarar::Uygun(m, true)), KurulumDurum::Bozuk);

  EXPECT_EQ(Istenen("hot/p1-b/ortak.bytes"), 0u);
  // Compares the identity of the files, not their contents: equal bytes in a separate copy would
  // fail.
  EXPECT_TRUE(fs::equivalent(staged / "ortak.bytes", activeOrtak)) << "linked, not copied";
  EXPECT_EQ(Istenen("hot/p1-b/eski.bytes"), 1u);
  EXPECT_FALSE(fs::equivalent(staged / "eski.bytes", activeEski));
  EXPECT_EQ(platform::ReadFile(staged / "eski.bytes"), "yeni içerik");
  // The active file still has its old bytes although its staged name now holds the new ones, so
  // the download replaced the link.
  EXPECT_EQ(platform::ReadFile(activeEski), "eski içerik");
  EXPECT_EQ(PaketDepo::Yuklu().ToString(), "p1-a hotKod=True");

  // The next run keeps what is staged and the swap leaves the shared file whole.
  server.Forget("/cdn/Android/p1/hot/p1-b/zz-yok.bytes");
  console.ClearCaptured();
  // Three files are found in staging and only "zz-yok" is fetched. None counts as copied, since
  // the linked file was already staged by the first run.
  EXPECT_EQ(Kur(PaketKarar::Uygun(m, true)), KurulumDurum::Tamam);
  ActiveDogrula(m);
  EXPECT_TRUE(
      console.Contains("[PaketKurulum] p1-b kuruldu (4 dosya, 3 tanesi zaten duruyordu, 0 "
                       "tanesi yüklü paketten kopyalandı)."));
}

TEST_F(PaketKurulumTest, ShaMismatchIsRetriedOnce) {
  const std::string dogru = Icerik("doğru", 4000);
  auto m = Yayinla("p1-b", {{"Zarnovel.Game.dll.bytes", dogru}});
  std::atomic<int> deneme = 0;
  server.Answer("/cdn/Android/p1/hot/p1-b/Zarnovel.Game.dll.bytes",
                [&](const testkit::RecordedRequest&) {
                  // The first answer is a proper HTTP success with a maintenance page in it, so
                  // only the digest can tell that it is wrong.
                  return testkit::HttpAnswer{.body = ++deneme == 1 ? "<html>bakım</html>" : dogru};
                });
  EXPECT_EQ(Kur(PaketKarar::Uygun(m, true)), KurulumDurum::Tamam);
  // Two attempts are the limit, the first one included.
  EXPECT_EQ(deneme.load(), 2);
  EXPECT_TRUE(console.Contains(LogType::Warning,
                               "[PaketKurulum] hot/p1-b/Zarnovel.Game.dll.bytes: sha256 tutmadı "
                               "(deneme 1/2) → silinip yeniden indirilecek."));
  ActiveDogrula(m);
}

// One broken answer and how the run must end. The lines are looked up as parts of the console
// output, so a row can leave out text that varies.
struct RedCase {
  const char* ad;
  testkit::HttpAnswer cevap;
  KurulumDurum durum;
  std::string satir;      // console line that says why
  int istek;              // requests the file gets
  std::string telemetri;  // the event raised, "" for none
};

// Whatever a broken server does, the run ends as Ag or Bozuk and the old
// package stays active and whole: nothing half-written is swapped in.
TEST_F(PaketKurulumTest, BrokenServersNeverGetAPackageSwappedIn) {
  const std::string dogru = Icerik("yeni", 20000);
  const RedCase cases[] = {
      {"html with 200",
       {.body = "<html>login</html>", .contentType = "text/html"},
       KurulumDurum::Bozuk,
       "[PaketKurulum] paket REDDEDİLDİ: hot/p1-b/Zarnovel.Game.dll.bytes → sha256 tutmuyor (2 "
       "deneme) → gömülü/yüklü paketle devam.",
       2,
       "[Telemetri] sha256 — " + Sha256Hex(dogru).substr(0, 8) +
           " (hot/p1-b/Zarnovel.Game.dll.bytes)"},
      {"body cut short, honest length",
       {.body = dogru.substr(0, 1000)},
       KurulumDurum::Bozuk,
       "sha256 tutmuyor (2 deneme)",
       2,
       "[Telemetri] sha256 — "},
      {"not found",
       {.status = 404, .body = "yok"},
       KurulumDurum::Bozuk,
       "[PaketKurulum] paket REDDEDİLDİ: hot/p1-b/Zarnovel.Game.dll.bytes → ProtocolError 404 ",
       2,
       "[Telemetri] http_4xx — ProtocolError 404 "},
      {"server error",
       {.status = 500},
       KurulumDurum::Bozuk,
       "→ ProtocolError 500 ",
       2,
       "[Telemetri] http_4xx — ProtocolError 500 "},
      {"a body that never ends stops at the listed size",
       {.endless = true},
       KurulumDurum::Bozuk,
       "→ DataProcessingError 200 body larger than 20000 bytes (2 deneme)",
       2,
       "[Telemetri] http_4xx — DataProcessingError 200 body larger than 20000 bytes"},
      {"longer than listed",
       {.body = dogru + "fazla"},
       KurulumDurum::Bozuk,
       "→ DataProcessingError 200 body larger than 20000 bytes (2 deneme)",
       2,
       "[Telemetri] http_4xx — DataProcessingError 200 body larger than 20000 bytes"},
      {"closes mid-body",
       {.body = dogru, .dropAfter = 5000},
       KurulumDurum::Ag,
       "[PaketKurulum] indirme yarıda kaldı (hot/p1-b/Zarnovel.Game.dll.bytes: ConnectionError ",
       1,
       ""},
      {"stalls past the time-out",
       {.body = dogru, .stallAfter = 100},
       KurulumDurum::Ag,
       "[PaketKurulum] indirme yarıda kaldı (hot/p1-b/Zarnovel.Game.dll.bytes: ConnectionError ",
       1,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ad);
    fs::remove_all(PaketDepo::Kok());
    console.ClearCaptured();
    ActiveKur("p1-a", {{"Zarnovel.Game.dll.bytes", "eski"}});
    const auto m = Yayinla("p1-b", {{"Zarnovel.Game.dll.bytes", dogru}});
    const std::string yol = "/cdn/Android/p1/hot/p1-b/Zarnovel.Game.dll.bytes";
    server.Answer(yol, c.cevap);
    // Only the stalled answer needs a short time-out; the others keep the real one,
    // so a busy machine cannot turn a slow answer into a network failure.
    PaketKurulum::ZamanAsimiAyarla(c.cevap.stallAfter ? 2 : PaketKurulum::TimeoutSaniye);
    const std::size_t once = server.requests(yol).size();
    const int olayOnce = PaketTelemetri::Bekleyen();
    EXPECT_EQ(Kur(PaketKarar::Uygun(m, true)), c.durum);
    EXPECT_EQ(server.requests(yol).size() - once, static_cast<std::size_t>(c.istek));
    EXPECT_TRUE(console.Contains(c.satir));
    // A network failure raises no event; a refused package exactly one.
    EXPECT_EQ(PaketTelemetri::Bekleyen() - olayOnce, c.telemetri.empty() ? 0 : 1);
    if (!c.telemetri.empty()) {
      EXPECT_TRUE(console.Contains(c.telemetri));
    }
    EXPECT_EQ(PaketDepo::Yuklu().ToString(), "p1-a hotKod=True");
    EXPECT_TRUE(PaketDepo::Dogrula(PaketDepo::ActiveKok() / "hot/p1-a/Zarnovel.Game.dll.bytes",
                                   Sha256Hex("eski")));
    EXPECT_FALSE(fs::exists(PaketDepo::StagingKok("p1-b") / "tamam.json"));
    // What a cut connection brought stays for a later start to go on from;
    // an answer that was not the file never stays.
    const fs::path hedef = PaketDepo::StagingKok("p1-b") / "hot/p1-b/Zarnovel.Game.dll.bytes";
    if (c.durum == KurulumDurum::Ag && fs::exists(hedef))
      EXPECT_LT(fs::file_size(hedef), dogru.size());
    else
      EXPECT_FALSE(fs::exists(hedef));
    server.Forget(yol);
  }
}

// Another publisher may list names that are not safe in an address as they are.
TEST_F(PaketKurulumTest, NamesThatNeedEncodingInAnAddressAreFetchedAsThemselves) {
  // A space, "#", "?" and "%" each mean something else in an address. Sent raw, "#1.bytes" would
  // be cut off as a fragment and "?x=1.bytes" read as a query.
  const std::map<std::string, std::string> dosyalar = {
      {"Zarnovel.Game.dll.bytes", "dll"},        {"bir boşluk.bytes", Icerik("bosluk", 3000)},
      {"diyez#1.bytes", Icerik("diyez", 3000)},  {"soru?x=1.bytes", Icerik("soru", 3000)},
      {"yuzde%41.bytes", Icerik("yuzde", 3000)},
  };
  const auto m = Yayinla("p1-b", dosyalar);
  // What "%41" would become if it went out undecoded: another file altogether.
  testkit::WriteFile(Kok() / "hot/p1-b/yuzdeA.bytes", "yanlış dosya");
  EXPECT_EQ(Kur(PaketKarar::Uygun(m, true)), KurulumDurum::Tamam);
  ActiveDogrula(m);
  // The server is asked for the plain names, so each request must have decoded back to exactly the
  // name in the manifest.
  for (const auto& [ad, icerik] : dosyalar) EXPECT_EQ(Istenen("hot/p1-b/" + ad), 1u) << ad;
}

// Slashes stay as separators and "+", "~" and "_" pass unchanged. The percent sign is itself
// encoded, so "%41" becomes "%2541" and decodes to "%41" again, not to "A". "ş" is two bytes in
// UTF-8 and gives two escapes.
TEST(UrlPath, EveryPieceIsEncodedOnItsOwn) {
  EXPECT_EQ(platform::EncodeUrlPath("hot/p1-a/Zarnovel.Game.dll.bytes"),
            "hot/p1-a/Zarnovel.Game.dll.bytes");
  EXPECT_EQ(platform::EncodeUrlPath("hot/a b/c#d?e%41+~_.bytes"),
            "hot/a%20b/c%23d%3Fe%2541+~_.bytes");
  EXPECT_EQ(platform::EncodeUrlPath("ş"), "%C5%9F");
}

TEST_F(PaketKurulumTest, NetworkLossKeepsStagedFilesForTheNextRun) {
  const auto m = Yayinla("p1-b", {{"1.bytes", Icerik("bir", 10000)},
                                  {"2.bytes", Icerik("iki", 10000)},
                                  {"3.bytes", Icerik("üç", 10000)},
                                  {"4.bytes", Icerik("dört", 10000)}});
  const std::string ucuncu = "/cdn/Android/p1/hot/p1-b/3.bytes";
  server.Answer(ucuncu, {.body = Icerik("üç", 10000), .dropAfter = 4000});
  EXPECT_EQ(Kur(PaketKarar::Uygun(m, true)), KurulumDurum::Ag);
  EXPECT_EQ(PaketKurulum::SonDurum(), KurulumDurum::Ag);
  EXPECT_EQ(Istenen("hot/p1-b/4.bytes"), 0u);
  EXPECT_FALSE(PaketDepo::Yuklu().Var());
  // The part of the third file that arrived stays, and the next run goes on from it.
  EXPECT_EQ(fs::file_size(PaketDepo::StagingKok("p1-b") / "hot/p1-b/3.bytes"), 4000u);

  server.Forget(ucuncu);
  console.ClearCaptured();
  EXPECT_EQ(Kur(PaketKarar::Uygun(m, true)), KurulumDurum::Tamam);
  EXPECT_EQ(Istenen("hot/p1-b/1.bytes"), 1u);
  EXPECT_EQ(Istenen("hot/p1-b/2.bytes"), 1u);
  EXPECT_EQ(Istenen("hot/p1-b/3.bytes"), 2u);
  EXPECT_EQ(server.requests(ucuncu).back().Header("Range"), "bytes=4000-");
  EXPECT_FALSE(console.Contains("sha256 tutmadı"));
  EXPECT_TRUE(
      console.Contains("[PaketKurulum] p1-b kuruldu (4 dosya, 2 tanesi zaten duruyordu, 0 "
                       "tanesi yüklü paketten kopyalandı)."));
  ActiveDogrula(m);
}

TEST_F(PaketKurulumTest, RunForAnotherVersionRemovesOldStaging) {
  // Left over from a version that will not be installed any more. Staging is kept only for the
  // version being installed, or old folders would pile up.
  testkit::WriteFile(PaketDepo::StagingKok("p1-eski") / "hot/p1-eski/x", "x");
  const auto m = Yayinla("p1-b", {{"Zarnovel.Game.dll.bytes", "dll"}});
  EXPECT_EQ(Kur(PaketKarar::Uygun(m, true)), KurulumDurum::Tamam);
  EXPECT_FALSE(fs::exists(PaketDepo::StagingKok("p1-eski")));
}

TEST_F(PaketKurulumTest, ProgressMovesThroughTheBand) {
  // The band runs from 0.10 to 0.62, so a quarter of the work gives 0.10 + 0.25 * 0.52 = 0.23.
  PaketKurulum::Ilerleme(250, 1000);
  EXPECT_NEAR(PatchScreen::Progress(), 0.23f, 1e-6);
  EXPECT_EQ(PatchScreen::Status(), "Güncelleme indiriliyor %25");
  // The same whole percentage moves only the bar.
  PaketKurulum::Ilerleme(259, 1000);
  // 259 of 1000 is 25.9 percent, shown as 25 because the fraction is cut off. The text is
  // unchanged and is not sent again.
  EXPECT_GT(PatchScreen::Progress(), 0.23f);
  EXPECT_EQ(ekran.durumlar.size(), 1u);
  // More than the total is held at the top of the band, and a negative amount below at its start.
  PaketKurulum::Ilerleme(2000, 1000);
  EXPECT_FLOAT_EQ(PatchScreen::Progress(), 0.62f);
  EXPECT_EQ(PatchScreen::Status(), "Güncelleme indiriliyor %100");
  PaketKurulum::Ilerleme(-5, 1000);
  EXPECT_FLOAT_EQ(PatchScreen::Progress(), 0.10f);
  EXPECT_EQ(PatchScreen::Status(), "Güncelleme indiriliyor %0");
  PaketKurulum::Ilerleme(0, 0);  // nothing to download counts as done
  EXPECT_EQ(PatchScreen::Status(), "Güncelleme indiriliyor %100");
}

TEST_F(PaketKurulumTest, StoppedRunReportsNothingAndLeavesNoWorkerBehind) {
  // 24 MiB, enough work to keep a worker busy beyond the two frames that are run.
  const std::string buyuk = Icerik("büyük", 24 << 20);
  ActiveKur("p1-a", {{"Zarnovel.Game.dll.bytes", buyuk}});
  const auto m = Yayinla("p1-b", {{"Zarnovel.Game.dll.bytes", buyuk}});
  bool bildirildi = false;
  ShellRuntime::Calistir(
      PaketKurulum::Kur(PaketKarar::Uygun(m, true), [&](KurulumDurum) { bildirildi = true; }));
  platform.RunFrames(2);  // hashing or copying on the worker now
  ASSERT_NE(ShellRuntime::Instance(), nullptr);
  // Stops the routine in the middle of a job; its callback is dropped, not called with a failure.
  ShellRuntime::Instance()->runner().StopAll();
  EXPECT_FALSE(bildirildi);
  // Still true after the stop, so the flag cannot be read as proof that work is going on.
  EXPECT_TRUE(PaketKurulum::Calisiyor());
  EXPECT_EQ(PaketDepo::YukluSurum(), "p1-a");
}

TEST_F(PaketKurulumTest, CompletionRecordThatCannotBeWrittenRefusesThePackage) {
  const auto m = Yayinla("p1-b", {{"Zarnovel.Game.dll.bytes", "dll"}});
  // A folder where the record must go: the record cannot replace it.
  fs::create_directories(PaketDepo::StagingKok("p1-b") / "tamam.json" / "engel");
  // All files arrived and matched, but without its record a package does not count as complete and
  // is not swapped in.
  EXPECT_EQ(Kur(PaketKarar::Uygun(m, true)), KurulumDurum::Bozuk);
  EXPECT_TRUE(console.Contains(LogType::Error, "[PaketKurulum] tamam.json yazılamadı: "));
  EXPECT_TRUE(console.Contains("[Telemetri] tamam_yazilamadi"));
  EXPECT_FALSE(PaketDepo::Yuklu().Var());
}

// The worker threads (hashing, copying, syncing) and the network thread's
// streamed hash hand their results to the main thread; ThreadSanitizer runs these.
class PaketKurulumConcurrency : public PaketKurulumTest {};

TEST_F(PaketKurulumConcurrency, WorkersAndTheStreamedHashHandOverCleanly) {
  // Each file takes a different way into the package: this one from the active copy, the game code
  // by download, and list.txt from staging.
  const std::string ayni = Icerik("ortak", 3 << 20);
  ActiveKur("p1-a", {{"aot/ortak.dll.bytes", ayni}, {"Zarnovel.Game.dll.bytes", "eski"}});
  const auto m = Yayinla("p1-b", {{"aot/ortak.dll.bytes", ayni},
                                  {"Zarnovel.Game.dll.bytes", Icerik("yeni", 3 << 20)},
                                  {"list.txt", "ortak\n"}});
  // One file staged by an earlier run: hashed on a worker and kept.
  testkit::WriteFile(PaketDepo::StagingKok("p1-b") / "hot/p1-b/list.txt", "ortak\n");
  EXPECT_EQ(Kur(PaketKarar::Uygun(m, true)), KurulumDurum::Tamam);
  EXPECT_EQ(Istenen("hot/p1-b/Zarnovel.Game.dll.bytes"), 1u);
  EXPECT_EQ(Istenen("hot/p1-b/list.txt"), 0u);
  EXPECT_EQ(Istenen("hot/p1-b/aot/ortak.dll.bytes"), 0u);
  ActiveDogrula(m);
}

// The workers of the local step send the downloads and the finisher waits on
// them; a download that fails its digest once takes both back through the
// routine's second attempt, and the run ends as if nothing had been ahead.
TEST_F(PaketKurulumConcurrency, WorkersSendDownloadsAndAFailedOneTakesTheFinisherBack) {
  std::map<std::string, std::string> eski{{"Zarnovel.Game.dll.bytes", "dll"}};
  std::map<std::string, std::string> yeni = eski;
  for (int i = 0; i < 12; ++i) {
    const std::string ad = "aot/d" + std::to_string(i) + ".bytes";
    eski[ad] = Icerik("eski" + std::to_string(i), 100000);
    // Every third file changes: d0, d3, d6 and d9. The other eight and the game code are the same,
    // which gives the 9 files taken over out of 13 in the line checked at the end.
    yeni[ad] = i % 3 == 0 ? Icerik("yeni" + std::to_string(i), 100000) : eski[ad];
  }
  ActiveKur("p1-a", eski);
  const auto m = Yayinla("p1-b", yeni);
  std::atomic<int> deneme = 0;
  server.Answer("/cdn/Android/p1/hot/p1-b/aot/d6.bytes", [&](const testkit::RecordedRequest&) {
    // The first answer for d6 is five wrong bytes, so its digest fails and the routine has to make
    // the second attempt.
    return testkit::HttpAnswer{.body = ++deneme == 1 ? "bozuk" : yeni.at("aot/d6.bytes")};
  });
  EXPECT_EQ(Kur(PaketKarar::Uygun(m, true)), KurulumDurum::Tamam);
  EXPECT_EQ(deneme.load(), 2);
  for (const auto& [ad, icerik] : yeni) {
    const std::size_t istek = Istenen("hot/p1-b/" + ad);
    if (icerik == eski.at(ad)) {
      // Unchanged files must not be requested, not even after the failed download sent the run
      // back.
      EXPECT_EQ(istek, 0u) << ad;
    } else if (ad != "aot/d6.bytes") {
      // One sent ahead behind the failed download may have been under way; it goes again.
      EXPECT_TRUE(istek == 1u || istek == 2u) << ad << ": " << istek;
    }
  }
  ActiveDogrula(m);
  EXPECT_TRUE(
      console.Contains("[PaketKurulum] p1-b kuruldu (13 dosya, 9 tanesi zaten duruyordu, 9 "
                       "tanesi yüklü paketten kopyalandı)."));
}

TEST_F(PaketKurulumConcurrency, StoppingDuringWorkerJobsJoinsThem) {
  const std::string buyuk = Icerik("büyük", 16 << 20);
  // Stops after 0 to 5 frames, so that the stop falls into different stages of the run.
  for (int kare = 0; kare < 6; ++kare) {
    SCOPED_TRACE(kare);
    fs::remove_all(PaketDepo::Kok());
    ActiveKur("p1-a", {{"Zarnovel.Game.dll.bytes", buyuk}});
    const auto m = Yayinla("p1-b", {{"Zarnovel.Game.dll.bytes", buyuk}});
    // No callback is passed, since a stopped run has nothing to report.
    ShellRuntime::Calistir(PaketKurulum::Kur(PaketKarar::Uygun(m, true), {}));
    platform.RunFrames(kare);
    ShellRuntime::Instance()->runner().StopAll();
    // Whatever was under way, a whole package is active.
    const PaketYuklu y = PaketDepo::Yuklu();
    // Either version may be active, depending on how far the run came. Both hold the same bytes,
    // so one digest fits whichever it is.
    ASSERT_TRUE(y.Var());
    EXPECT_TRUE(PaketDepo::Dogrula(
        PaketDepo::ActiveKok() / ("hot/" + *y.Surum + "/Zarnovel.Game.dll.bytes"),
        Sha256Hex(buyuk)));
  }
}

// A package that cannot fit on a small disk. The child mounts a small file
// system over the package store before any thread starts, then installs a
// package of a first file that fits and a second one of 3 MiB. On a 1 MiB disk
// the installer sees beforehand that the package cannot fit and downloads
// nothing; on a 5 MiB disk something else fills it as the second download
// starts, and the disk runs full in the middle of it.
constexpr const char* kDoluVeri = "ZV_KURULUM_DOLU_VERI";
constexpr const char* kDoluNe = "ZV_KURULUM_DOLU_NE";  // "once" or "indirirken"

TEST(PaketKurulumDoluDiskCocuk, DISABLED_Kur) {
  const char* veri = std::getenv(kDoluVeri);
  if (!veri) GTEST_SKIP() << "started only as a child";
  const bool once = std::string(std::getenv(kDoluNe)) == "once";
  const fs::path depo = fs::path(veri) / "paket";
  std::string neden;
  if (!testkit::MountSmallDisk(depo, once ? 1 << 20 : 5 << 20, neden)) {
    std::cerr << neden << "\n";
    std::exit(testkit::kNoSmallDisk);
  }
  testkit::TestPlatform platform({.dataFolder = veri});
  testkit::HttpServer server;
  const fs::path sunucu = fs::path(veri).parent_path() / "sunucu";
  server.Serve(sunucu);
  testkit::WriteFile(platform.folders().resources / "AppConfig.json",
                     nlohmann::json{{"paketBaseUrl", server.url("/")}}.dump());
  std::optional<std::string> hata;
  testkit::WriteFile(PaketDepo::StagingKok("p1-a") / "hot/p1-a/Zarnovel.Game.dll.bytes", "eski");
  ASSERT_TRUE(PaketDepo::TamamYaz("p1-a", true, std::nullopt, hata));
  ASSERT_TRUE(PaketDepo::Takas("p1-a", hata));
  // A file of p1-b staged by an earlier start.
  const std::string onceki = Icerik("a.bytes", 300 << 10);
  testkit::WriteFile(PaketDepo::StagingKok("p1-b") / "hot/p1-b/a.bytes", onceki);

  PaketManifest m;
  m.version = "p1-b";
  m.files.emplace();
  for (const auto& [ad, boyut] : {std::pair{"a.bytes", 300 << 10}, {"b.bytes", 3 << 20}}) {
    const std::string yol = std::string("hot/p1-b/") + ad;
    const std::string icerik = Icerik(ad, static_cast<std::size_t>(boyut));
    testkit::WriteFile(sunucu / "Android/p1" / yol, icerik);
    m.files->push_back({yol, Sha256Hex(icerik), static_cast<std::int64_t>(icerik.size())});
  }
  if (!once) {
    const std::string b = Icerik("b.bytes", 3 << 20);
    server.Answer("/Android/p1/hot/p1-b/b.bytes", [depo, b](const testkit::RecordedRequest&) {
      std::error_code ec;
      const auto bos = fs::space(depo, ec).available;
      std::ofstream(depo / "dolgu", std::ios::binary) << std::string(bos, 'x');
      testkit::HttpAnswer cevap;
      cevap.body = b;
      return cevap;
    });
  }
  std::optional<KurulumDurum> sonuc;
  ShellRuntime::Calistir(
      PaketKurulum::Kur(PaketKarar::Uygun(m, true), [&](KurulumDurum d) { sonuc = d; }));
  platform.RunUntilRealtime([&] { return sonuc.has_value(); }, 20);
  if (once) {
    // Only b must come over the network: a is staged already, and stays for
    // the next start.
    EXPECT_EQ(sonuc, KurulumDurum::Ag);
    EXPECT_TRUE(platform.console().Contains(LogType::Warning,
                                            "[PaketKurulum] p1-b için yer yok: indirilecek 3.0 MB, "
                                            "boş "));
    EXPECT_TRUE(
        platform.console().Contains(" MB → indirme atlandı, gömülü/yüklü paketle devam; "
                                    "bir sonraki açılışta yeniden denenecek."));
    EXPECT_TRUE(
        platform.console().Contains("[Telemetri] yer_yok — indirme atlandı: gerekli 3.0 MB, boş "));
    EXPECT_TRUE(server.requests("/Android/p1/hot/p1-b/a.bytes").empty());
    EXPECT_TRUE(server.requests("/Android/p1/hot/p1-b/b.bytes").empty());
    EXPECT_TRUE(
        PaketDepo::Dogrula(PaketDepo::StagingKok("p1-b") / "hot/p1-b/a.bytes", Sha256Hex(onceki)));
  } else {
    EXPECT_EQ(sonuc, KurulumDurum::Bozuk);
    EXPECT_TRUE(platform.console().Contains(LogType::Error,
                                            "[PaketKurulum] p1-b için yer yok "
                                            "(hot/p1-b/b.bytes): paket 3.3 MB "
                                            "istiyor, boş "));
    EXPECT_TRUE(platform.console().Contains("[Telemetri] yer_yok — gerekli 3.3 MB, boş "));
    // One attempt only: a second would fill the disk again.
    EXPECT_EQ(server.requests("/Android/p1/hot/p1-b/b.bytes").size(), 1u);
    // Nothing staged is kept.
    EXPECT_FALSE(fs::exists(PaketDepo::StagingKok("p1-b")));
  }
  // The active package is untouched either way.
  EXPECT_EQ(PaketDepo::Yuklu().ToString(), "p1-a hotKod=True");
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(PaketKurulumDoluDisk, APackageThatCannotFitIsNotDownloadedOrIsGivenBackWhenTheDiskFills) {
  for (const char* ne : {"once", "indirirken"}) {
    SCOPED_TRACE(std::string("the disk is full ") + ne);
    testkit::TempDir kok("zv-dolu");
    const fs::path veri = kok.path() / "veri";
    fs::create_directories(veri);
    testkit::ChildTest cocuk("PaketKurulumDoluDiskCocuk.DISABLED_Kur",
                             {{kDoluVeri, veri.string()}, {kDoluNe, ne}});
    const int kod = cocuk.Wait();
    if (kod == testkit::kNoSmallDisk)
      GTEST_SKIP() << "this system gives a test no private mount namespace for a small disk";
    EXPECT_EQ(kod, 0) << "the child's failures are on stderr above";
    // The small disk lived in the child's namespace only.
    EXPECT_TRUE(fs::is_empty(veri / "paket"));
  }
}

}  // namespace
}  // namespace zarnovel::core
