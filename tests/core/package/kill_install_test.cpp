// Installs killed with SIGKILL at random moments. Whatever the moment, the store
// must hold a whole package afterwards (the old or the new one, every file
// matching its manifest), or, only inside the swap, no active package next to a
// complete staging folder; and the next run must finish the new package,
// reusing what is already staged.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/package/paket_depo.hpp"
#include "core/package/paket_manifest.hpp"
#include "kit/http_server.hpp"
#include "kit/sanitized.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "kurulum_cocugu.hpp"
#include "platform/digest.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::core {
namespace {
namespace fs = std::filesystem;
using Saat = std::chrono::steady_clock;

std::string Icerik(char tohum, std::size_t boyut) {
  std::string s(boyut, '\0');
  for (std::size_t i = 0; i < boyut; ++i) s[i] = static_cast<char>(tohum + i * 7 + (i >> 12));
  return s;
}

struct Paket {
  std::string surum;
  std::map<std::string, std::string> dosyalar;  // path in the package → content

  std::string ManifestJson() const {
    std::string files;
    for (const auto& [yol, icerik] : dosyalar) {
      if (!files.empty()) files += ",";
      files += R"({"path":")" + yol + R"(","sha256":")" + Sha256Hex(icerik) + R"(","size":)" +
               std::to_string(icerik.size()) + "}";
    }
    return R"({"schema":1,"version":")" + surum +
           R"(","shellBuild":1,"platform":"android","createdAt":"2026-06-01T00:00:00Z",)"
           R"("hotCode":{"android":true},"catalog":{"path":"c.json"},"files":[)" +
           files + "]}";
  }
};

// Every file of the package lies under `klasor` with its content.
bool Butun(const fs::path& klasor, const Paket& p) {
  for (const auto& [yol, icerik] : p.dosyalar)
    if (PaketDepo::Sha256(klasor / yol) != Sha256Hex(icerik)) return false;
  return true;
}

class KillInstallTest : public ::testing::Test {
 protected:
  KillInstallTest() {
    // The old package: its aot file is unchanged in the new one (copied), its
    // code file changes, and the new package adds two files (downloaded).
    eski.surum = "p1-eski";
    yeni.surum = "p1-yeni";
    const std::string ortak = Icerik('o', 3 << 20);
    eski.dosyalar = {{"hot/p1-eski/Zarnovel.Game.dll.bytes", Icerik('e', 2 << 20)},
                     {"hot/p1-eski/aot/ortak.dll.bytes", ortak},
                     {"hot/p1-eski/list.txt", "ortak\n"}};
    yeni.dosyalar = {{"hot/p1-yeni/Zarnovel.Game.dll.bytes", Icerik('y', 4 << 20)},
                     {"hot/p1-yeni/aot/ortak.dll.bytes", ortak},
                     {"hot/p1-yeni/aot/yeni.dll.bytes", Icerik('n', 4 << 20)},
                     {"hot/p1-yeni/list.txt", "ortak\nyeni\n"}};
    for (const auto& [yol, icerik] : yeni.dosyalar)
      testkit::WriteFile(kok / "sunucu" / "Android" / "p1" / yol, icerik);
    testkit::WriteFile(kok / "manifest.json", yeni.ManifestJson());
    server.Serve(kok / "sunucu");
  }

  // A data folder holding the old package as the active one.
  fs::path YeniVeri(int deneme) {
    const fs::path veri = kok / ("veri" + std::to_string(deneme));
    const fs::path active = veri / "paket" / "p1" / "active";
    for (const auto& [yol, icerik] : eski.dosyalar) testkit::WriteFile(active / yol, icerik);
    Tamam t;
    t.version = eski.surum;
    t.hotKod = true;
    t.yazildi = "2026-06-01T00:00:00Z";
    t.shellBuild = 1;
    testkit::WriteFile(active / "tamam.json", t.ToJson());
    return veri;
  }

  test::CocukAyar Ayar(const fs::path& veri) const {
    return {veri, server.url(""), kok / "manifest.json", kok / "rapor.json"};
  }

  testkit::TempDir kok{"zv-kill"};
  testkit::HttpServer server;
  Paket eski;
  Paket yeni;
};

TEST_F(KillInstallTest, StoreIsWholeAfterAKillAtAnyMomentAndTheNextRunFinishes) {
  // Undisturbed runs give the time scale of the kills (the middle of three).
  std::vector<double> sureler;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Saat::now();
    const auto tam = test::SonunaKadarCalistir(Ayar(YeniVeri(-i)));
    sureler.push_back(std::chrono::duration<double>(Saat::now() - t0).count());
    ASSERT_TRUE(tam);
    ASSERT_EQ(tam->durum, "Tamam");
  }
  std::sort(sureler.begin(), sureler.end());
  const double sure = sureler[1];

  std::mt19937 rastgele(20260301u);
  constexpr int kDeneme = 32;
  int aktifsiz = 0, eskiSay = 0, yeniSay = 0;
  for (int deneme = 1; deneme <= kDeneme; ++deneme) {
    SCOPED_TRACE("deneme " + std::to_string(deneme));
    const fs::path veri = YeniVeri(deneme);
    // Half of the kills anywhere in the run, half late in it, where the swap is.
    std::uniform_real_distribution<double> an(deneme % 2 ? 0.1 * sure : 0.6 * sure, 1.05 * sure);
    const auto bekle = std::chrono::duration<double>(an(rastgele));
    {
      test::KurulumCocugu cocuk(Ayar(veri));
      std::this_thread::sleep_for(bekle);
      cocuk.Oldur();
    }

    std::set<std::string> hazir;  // new files already staged whole
    {
      testkit::TestPlatform bakis({.dataFolder = veri});
      const PaketYuklu y = PaketDepo::Yuklu();
      if (y.Var()) {
        ASSERT_TRUE(y.Surum == eski.surum || y.Surum == yeni.surum) << y.ToString();
        EXPECT_TRUE(Butun(PaketDepo::ActiveKok(), y.Surum == eski.surum ? eski : yeni));
        (y.Surum == eski.surum ? eskiSay : yeniSay)++;
      } else {
        // Only the swap leaves no active package, and then staging is complete.
        ++aktifsiz;
        const fs::path staging = PaketDepo::StagingKok(yeni.surum);
        EXPECT_TRUE(fs::exists(staging / "tamam.json"));
        EXPECT_TRUE(Butun(staging, yeni));
      }
      for (const auto& [yol, icerik] : yeni.dosyalar)
        if (PaketDepo::Sha256(PaketDepo::StagingKok(yeni.surum) / yol) == Sha256Hex(icerik))
          hazir.insert(yol);
    }

    const std::size_t istekOnce = server.requests().size();
    const auto sonraki = test::SonunaKadarCalistir(Ayar(veri));
    ASSERT_TRUE(sonraki);
    EXPECT_TRUE(sonraki->durum == "Tamam" || sonraki->durum == "Guncel") << sonraki->durum;
    {
      testkit::TestPlatform bakis({.dataFolder = veri});
      EXPECT_EQ(PaketDepo::YukluSurum(), yeni.surum);
      EXPECT_TRUE(Butun(PaketDepo::ActiveKok(), yeni));
    }
    // Files that were already staged whole are not downloaded again.
    const auto istekler = server.requests();
    for (std::size_t i = istekOnce; i < istekler.size(); ++i) {
      const std::string yol = istekler[i].path.substr(std::string("/Android/p1/").size());
      EXPECT_EQ(hazir.count(yol), 0u) << yol << " was staged already";
    }
    fs::remove_all(veri);
  }
  RecordProperty("kills_without_active_package", aktifsiz);
  RecordProperty("kills_leaving_the_old_package", eskiSay);
  RecordProperty("kills_leaving_the_new_package", yeniSay);
}

// A package with one large file that is downloaded, one that is copied from the
// active package and a few small ones, installed in a child process so that its
// peak memory is the installer's alone.
class KurulumOlcumTest : public ::testing::Test {
 protected:
  test::CocukRaporu Olc(std::size_t buyuk, std::size_t kopya, std::size_t kucuk, int kucukSay,
                        std::size_t bayat = 0) {
    const std::string eskiKopya = Icerik('k', kopya);
    Paket yeni{"p1-olcum", {}};
    const fs::path sunucu = kok / "sunucu" / "Android" / "p1";
    auto yayinla = [&](const std::string& yol, const std::string& icerik) {
      testkit::WriteFile(sunucu / yol, icerik);
      yeni.dosyalar[yol] = icerik;
    };
    yayinla("hot/p1-olcum/Zarnovel.Game.dll.bytes", Icerik('b', buyuk));
    yayinla("hot/p1-olcum/aot/kopya.dll.bytes", eskiKopya);
    for (int i = 0; i < kucukSay; ++i)
      yayinla("hot/p1-olcum/aot/k" + std::to_string(i) + ".dll.bytes",
              Icerik(static_cast<char>('0' + i), kucuk));
    testkit::WriteFile(kok / "manifest.json", yeni.ManifestJson());
    yeni.dosyalar.clear();  // the contents are on disk now; keep the test's own memory small

    const fs::path veri = kok / "veri";
    const fs::path active = veri / "paket" / "p1" / "active";
    testkit::WriteFile(active / "hot/p1-eski/aot/kopya.dll.bytes", eskiKopya);
    testkit::WriteFile(active / "hot/p1-eski/Zarnovel.Game.dll.bytes", "eski");
    Tamam t;
    t.version = "p1-eski";
    t.hotKod = true;
    t.yazildi = "2026-06-01T00:00:00Z";
    t.shellBuild = 1;
    testkit::WriteFile(active / "tamam.json", t.ToJson());
    // An abandoned install of another version, removed at the start of the run.
    if (bayat > 0)
      testkit::WriteFile(veri / "paket/p1/staging/p1-bayat/hot/p1-bayat/x", Icerik('x', bayat));

    server.Serve(kok / "sunucu");
    const auto rapor = test::SonunaKadarCalistir(
        {veri, server.url(""), kok / "manifest.json", kok / "rapor.json"});
    EXPECT_TRUE(rapor);
    if (!rapor) return {};
    EXPECT_EQ(rapor->durum, "Tamam");
    RecordProperty("longest_frame_ms", std::to_string(rapor->enUzunKareMs));
    RecordProperty("peak_rss_kb", std::to_string(rapor->tepeRssKb));
    return *rapor;
  }

  testkit::TempDir kok{"zv-olcum"};
  testkit::HttpServer server;
};

TEST_F(KurulumOlcumTest, PeakMemoryDoesNotGrowWithThePackage) {
#if ZV_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory and quarantine say nothing about the installer";
#endif
  // 72 MiB of package: a buffered download or copy would show at once.
  const auto rapor = Olc(48u << 20, 16u << 20, 1u << 20, 8);
  EXPECT_LT(rapor.tepeRssKb, 40 * 1024);
}

// The figures for a 256 MiB package holding one 200 MiB file, replacing an
// abandoned 200 MiB staging folder; run by hand:
//   test_package --gtest_also_run_disabled_tests --gtest_filter='KurulumOlcumTest.DISABLED_*'
TEST_F(KurulumOlcumTest, DISABLED_BuyukPaket) {
  const auto rapor = Olc(200u << 20, 40u << 20, 2u << 20, 8, 200u << 20);
  std::printf("longest frame %.2f ms, peak RSS %ld KiB\n", rapor.enUzunKareMs, rapor.tepeRssKb);
  EXPECT_LT(rapor.tepeRssKb, 40 * 1024);
}
}  // namespace
}  // namespace zarnovel::core
