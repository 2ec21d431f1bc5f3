/*
 * Checks the record that PaketSaglik keeps about opening packages: an attempt counter tied to one
 * version, a blacklist that holds one version, and the last generation seen. Deneme counts and
 * saves an attempt, Basarili clears it once the opening worked, and Reddet puts a version on the
 * blacklist. Two attempts without a success are enough for Cokuyor to turn true. The state lives
 * in the platform's preferences, so the tests read it back through the class and through the raw
 * keys, and they also check the console lines.
 */
#include "core/package/paket_saglik.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kit/test_platform.hpp"

namespace zarnovel::core {
namespace {
using platform::LogType;

class PaketSaglikTest : public ::testing::Test {
 protected:
  // Must stay the first member: prefs and console below refer to objects it owns, and members are
  // initialised in the order of declaration.
  testkit::TestPlatform platform;
  platform::Prefs& prefs = platform.prefs();
  platform::Console& console = platform.console();

  // A dynamic_cast to a reference throws std::bad_cast on a mismatch, so the test stops at once if
  // the platform is ever set up with another kind of store.
  int Kayitlar() { return dynamic_cast<platform::MemoryPrefs&>(prefs).saves; }

  // Writes the two raw keys without calling Deneme. The counter then looks like one left by an
  // earlier process, because this process has made no attempt of its own.
  void SayacYaz(const std::string& surum, int sayi) {
    prefs.SetString(PaketSaglik::AnahtarSurum, surum);
    prefs.SetInt(PaketSaglik::AnahtarSayi, sayi);
  }
};

TEST_F(PaketSaglikTest, AttemptsCountPerVersionAndAreSavedAtOnce) {
  const int once = Kayitlar();
  EXPECT_EQ(PaketSaglik::Deneme("p1-a"), 1);
  // Each attempt is saved once before Deneme returns. If saving were put off, a package that
  // crashes while opening would take its own count with it.
  EXPECT_EQ(Kayitlar(), once + 1);
  EXPECT_EQ(PaketSaglik::Deneme("p1-a"), 2);
  EXPECT_EQ(Kayitlar(), once + 2);
  EXPECT_EQ(PaketSaglik::Sayac("p1-a"), 2);
  EXPECT_EQ(PaketSaglik::Denenen(), "p1-a");
  EXPECT_TRUE(
      console.Contains(LogType::Log, "[PaketSaglik] uzak paket p1-a açılıyor — deneme 2/2."));

  // Another version starts over, and the first one's count is gone.
  EXPECT_EQ(PaketSaglik::Deneme("p1-b"), 1);
  EXPECT_EQ(PaketSaglik::Sayac("p1-b"), 1);
  EXPECT_EQ(PaketSaglik::Sayac("p1-a"), 0);
  EXPECT_EQ(prefs.GetString(PaketSaglik::AnahtarSurum), "p1-b");
  EXPECT_EQ(prefs.GetInt(PaketSaglik::AnahtarSayi), 1);
}

TEST_F(PaketSaglikTest, SavesThatFailAreSeenAndAnUnsavedAttemptCountsNothing) {
  dynamic_cast<platform::MemoryPrefs&>(prefs).failSaves = true;
  SayacYaz("p1-a", 1);
  // The failed save makes Deneme return 0 instead of 2 and put the stored count back to 1, so
  // memory does not run ahead of the disk.
  EXPECT_EQ(PaketSaglik::Deneme("p1-a"), 0);
  EXPECT_EQ(PaketSaglik::Sayac("p1-a"), 1);  // back to what the disk holds
  EXPECT_EQ(PaketSaglik::Denenen(), std::nullopt);
  EXPECT_FALSE(console.Contains("açılıyor — deneme"));
  // A new version would replace the stored pair, so here the version has to be put back as well as
  // the count.
  EXPECT_EQ(PaketSaglik::Deneme("p1-yeni"), 0);
  EXPECT_EQ(prefs.GetString(PaketSaglik::AnahtarSurum), "p1-a");

  struct Case {
    const char* ad;
    std::function<void()> islem;
    const char* ne;
  };
  // ne is the preference key that both the error line and the telemetry event must name. Clearing
  // concerns several keys but reports paket.kara.
  const Case cases[] = {
      {"attempt", [] { PaketSaglik::Deneme("p1-b"); }, "paket.cokme.sayi"},
      {"blacklist", [] { PaketSaglik::Reddet("p1-b", "x"); }, "paket.kara"},
      {"counter reset", [] { PaketSaglik::SayaciSifirla(); }, "paket.cokme.sayi"},
      {"generation", [] { PaketSaglik::KabukGoruldu(1); }, "paket.kabuk"},
      {"clearing", [] { PaketSaglik::Temizle(); }, "paket.kara"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ad);
    // Two keys occur twice in the table, so without this a line from an earlier case could satisfy
    // a later one.
    console.ClearCaptured();
    c.islem();
    EXPECT_TRUE(console.Contains(LogType::Error, std::string("[PaketSaglik] tercihler "
                                                             "kaydedilemedi (") +
                                                     c.ne + ") — disk dolu ya da yazılamıyor."));
    EXPECT_TRUE(console.Contains(std::string("[Telemetri] tercih_kaydedilemedi — ") + c.ne));
  }
}

TEST_F(PaketSaglikTest, CrashingFromTheLimitOn) {
  const std::pair<int, bool> cases[] = {{0, false}, {1, false}, {2, true}, {3, true}};
  for (const auto& [sayi, cokuyor] : cases) {
    SayacYaz("p1-a", sayi);
    EXPECT_EQ(PaketSaglik::Sayac("p1-a"), sayi);
    EXPECT_EQ(PaketSaglik::Cokuyor("p1-a"), cokuyor) << sayi;
    EXPECT_FALSE(PaketSaglik::Cokuyor("p1-b")) << "another version's count is not this one's";
  }
}

TEST_F(PaketSaglikTest, EmptyVersionsCountNothingAndAreNeverBlacklisted) {
  const int once = Kayitlar();
  EXPECT_EQ(PaketSaglik::Deneme(""), 0);
  EXPECT_EQ(Kayitlar(), once);
  EXPECT_FALSE(prefs.HasKey(PaketSaglik::AnahtarSurum));
  EXPECT_FALSE(PaketSaglik::Denenen());

  // An empty blacklist reads as "", which must not blacklist the empty version.
  EXPECT_EQ(PaketSaglik::KaraSurum(), "");
  EXPECT_FALSE(PaketSaglik::Kara(""));
  // Even a count of 5 stored under the empty version reads as 0.
  SayacYaz("", 5);
  EXPECT_EQ(PaketSaglik::Sayac(""), 0);

  PaketSaglik::Reddet("", "sebep");
  EXPECT_FALSE(prefs.HasKey(PaketSaglik::AnahtarKara));
}

TEST_F(PaketSaglikTest, SuccessClearsOnlyThisProcessesAttempt) {
  // A counter left by an earlier process while this one runs the embedded build.
  SayacYaz("p1-a", 1);
  PaketSaglik::Basarili();
  EXPECT_EQ(PaketSaglik::Sayac("p1-a"), 1);
  EXPECT_FALSE(console.Contains("açılış başarılı"));

  // Now the attempt belongs to this process, so Basarili has something to confirm: it removes both
  // keys and saves once.
  PaketSaglik::Deneme("p1-a");
  const int once = Kayitlar();
  PaketSaglik::Basarili();
  EXPECT_EQ(Kayitlar(), once + 1);
  EXPECT_FALSE(prefs.HasKey(PaketSaglik::AnahtarSurum));
  EXPECT_FALSE(prefs.HasKey(PaketSaglik::AnahtarSayi));
  EXPECT_FALSE(PaketSaglik::Denenen());
  EXPECT_TRUE(
      console.Contains(LogType::Log, "[PaketSaglik] açılış başarılı — p1-a sayacı sıfırlandı."));

  // Once confirmed, a second call has nothing to confirm.
  console.ClearCaptured();
  PaketSaglik::Basarili();
  EXPECT_FALSE(console.Contains("açılış başarılı"));
}

TEST_F(PaketSaglikTest, BlacklistHoldsOneVersionAndClearsTheCounter) {
  PaketSaglik::Deneme("p1-a");
  PaketSaglik::Reddet("p1-a", "2 ardışık açılış başarısız");
  EXPECT_TRUE(PaketSaglik::Kara("p1-a"));
  EXPECT_EQ(PaketSaglik::Sayac("p1-a"), 0);
  EXPECT_FALSE(PaketSaglik::Denenen());
  EXPECT_TRUE(console.Contains(
      LogType::Error, "[PaketSaglik] paket p1-a KARA LİSTEYE alındı: 2 ardışık açılış başarısız"));
  EXPECT_TRUE(console.Contains("[Telemetri] kara_liste — p1-a: 2 ardışık açılış başarısız"));

  PaketSaglik::Reddet("p1-b", "x");
  EXPECT_EQ(PaketSaglik::KaraSurum(), "p1-b");
  EXPECT_TRUE(PaketSaglik::Kara("p1-b"));
  EXPECT_FALSE(PaketSaglik::Kara("p1-a")) << "the earlier version may be installed again";
}

TEST_F(PaketSaglikTest, ClearingForgetsCounterBlacklistAndGeneration) {
  PaketSaglik::KabukGoruldu(1);
  EXPECT_EQ(PaketSaglik::GorulenKabuk(), 1);
  PaketSaglik::Reddet("p1-a", "x");
  // Has to come after Reddet, which clears the counter. In this order all four keys are set when
  // Temizle runs.
  PaketSaglik::Deneme("p1-b");

  PaketSaglik::Temizle();
  for (const char* anahtar : {PaketSaglik::AnahtarKara, PaketSaglik::AnahtarSurum,
                              PaketSaglik::AnahtarSayi, PaketSaglik::AnahtarKabuk})
    EXPECT_FALSE(prefs.HasKey(anahtar)) << anahtar;
  EXPECT_EQ(PaketSaglik::GorulenKabuk(), 0);
  EXPECT_FALSE(PaketSaglik::Denenen());
  EXPECT_TRUE(
      console.Contains(LogType::Log, "[PaketSaglik] sayaç, kara liste ve kuşak kaydı temizlendi."));

  // Clearing the counter alone leaves the blacklist and says nothing.
  PaketSaglik::Reddet("p1-c", "x");
  PaketSaglik::Deneme("p1-d");
  // Drops the lines of the two calls above, so the final check sees only what SayaciSifirla
  // prints.
  console.ClearCaptured();
  PaketSaglik::SayaciSifirla();
  EXPECT_EQ(PaketSaglik::Sayac("p1-d"), 0);
  EXPECT_FALSE(PaketSaglik::Denenen());
  EXPECT_TRUE(PaketSaglik::Kara("p1-c"));
  EXPECT_TRUE(console.Captured().empty());
}

}  // namespace
}  // namespace zarnovel::core
