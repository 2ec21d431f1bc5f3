/*
 * Checks the package store on real folders: where they lie, which active package is accepted, how
 * a staged one takes its place, and what gets cleaned up. Most tests write the folders and the
 * completion record tamam.json by hand, call the store, then look at the disk and the captured
 * console. An install goes through the staging folder: files first, then TamamYaz for the record,
 * then Takas to make it active. Yuklu is more than a read, since it can delete a package that does
 * not fit and settle an interrupted swap; checks on the disk therefore come after it.
 */
#include "core/package/paket_depo.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "kit/test_platform.hpp"
#include "platform/digest.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::core {
namespace {
namespace fs = std::filesystem;
using platform::LogType;

class PaketDepoTest : public ::testing::Test {
 protected:
  testkit::TestPlatform platform;
  platform::Console& console = platform.console();

  // An active package made by hand, as an older shell or a damaged disk may have left it.
  void ActiveYaz(const std::string& tamamJson) {
    // Writes the record and no other file, which is enough for a package without code.
    testkit::WriteFile(PaketDepo::ActiveKok() / "tamam.json", tamamJson);
  }
  // Builds the text of a record. The default write time lies well after the app's build, so a
  // record with an empty creation time passes the age check unless a test hands in an older one.
  static std::string Kayit(const std::string& surum, bool hotKod, int shellBuild,
                           const std::string& olusturma,
                           const std::string& yazildi = "2026-12-01T00:00:00Z") {
    Tamam t;
    t.version = surum;
    t.hotKod = hotKod;
    t.yazildi = yazildi;
    t.shellBuild = shellBuild;
    t.olusturma = olusturma;
    return t.ToJson();
  }
};

TEST_F(PaketDepoTest, LayoutUnderThePersistentDataFolder) {
  const fs::path data = platform.folders().persistentData;
  EXPECT_EQ(PaketDepo::TabanKok(), data);
  EXPECT_EQ(PaketDepo::Kok(), data / "paket");
  // The p1 in the paths of this test is this generation number.
  EXPECT_EQ(PaketDepo::SuAnkiKusak(), 1);
  EXPECT_EQ(PaketDepo::KusakKok(), data / "paket" / "p1");
  EXPECT_EQ(PaketDepo::ActiveKok(), data / "paket" / "p1" / "active");
  EXPECT_EQ(PaketDepo::StagingKok("p1-x"), data / "paket" / "p1" / "staging" / "p1-x");
  EXPECT_EQ(PaketDepo::KusakKlasor(7), "p7");
}

// The platform name has to be set before the test platform is built, as it is an option of its
// constructor.
TEST(PaketDepoIos, BaseIsTheTemporaryCacheOnApplePhones) {
  auto app = testkit::TestPlatformOptions::DefaultApp();
  app.platform = "ios";
  testkit::TestPlatform ios({.app = app});
  EXPECT_EQ(PaketDepo::Kok(), ios.folders().temporaryCache / "paket");
}

// The number between the leading small p and the first dash counts, and 0 stands for no
// generation. "p1-2-3" gives 1 because reading stops at the first dash, "p1" gives 0 for want of a
// dash, and "p99999999999-a" gives 0 because the number does not fit an int. A plus sign is
// accepted.
TEST(PaketDepoSurum, GenerationWrittenInAVersion) {
  const std::pair<std::optional<std::string>, int> cases[] = {
      {"p12-abc", 12},   {"p1-", 1},
      {"p1-2-3", 1},     {"p-1", 0},
      {"p", 0},          {"abc", 0},
      {"", 0},           {"  ", 0},
      {std::nullopt, 0}, {"pX-1", 0},
      {"p1", 0},         {"P1-a", 0},
      {"p+3-a", 3},      {"p99999999999-a", 0},
  };
  for (const auto& [surum, beklenen] : cases)
    EXPECT_EQ(PaketDepo::SurumKusagi(surum), beklenen) << surum.value_or("(null)");
}

// A version becomes a folder name under staging, so separators, dot names, a drive colon, a tilde,
// blanks and overlong names are refused. The row with the explicit length 4 keeps its zero byte,
// which a plain literal would cut off.
TEST(PaketDepoSurum, OnlyPlainFolderNamesAreSafeVersions) {
  const std::pair<std::string, bool> cases[] = {
      {"p1-20260301", true},
      {"p1-a.b_c", true},
      {"", false},
      {"..", false},
      {".", false},
      {"a/b", false},
      {"..\\x", false},
      {"c:x", false},
      {"~p1", false},
      {"  ", false},
      {std::string("p1\0x", 4), false},
      {std::string(300, 'p'), false},
  };
  for (const auto& [surum, beklenen] : cases)
    EXPECT_EQ(PaketDepo::SurumGuvenli(surum), beklenen) << surum;
}

// The comparison is strict and works in UTC: 00:13:59 is older than a build at 00:14:00, while
// 00:14:00 itself is not. An input that cannot be read counts as not older, so a package is not
// thrown away over a bad date.
TEST(PaketDepoApk, OlderThanTheAppBuild) {
  // Version code 14 means the app was built 14 minutes after 2026-01-01 00:00 UTC.
  struct Case {
    std::optional<std::string> zaman;
    int kod;
    bool eski;
  };
  // An offset is subtracted to reach UTC, so a negative one moves the time forward: 23:59 with
  // -00:15 becomes 00:14 on the next day. A day such as 30 February or an hour of 25 makes the
  // whole time unreadable.
  const Case cases[] = {
      {"2026-01-01T00:14:00Z", 14, false},  // exactly at the build: not older
      {"2026-01-01T00:13:00Z", 14, true},   // one minute earlier: older
      {"2026-01-01T00:13:59Z", 14, true},
      {"2026-01-01T00:14:00", 14, false},        // no zone means UTC
      {"2026-01-01 00:13:00", 14, true},         // a blank instead of the T
      {"2026-01-01T03:13:00+03:00", 14, true},   // 00:13 UTC
      {"2026-01-01T03:14:00+0300", 14, false},   // 00:14 UTC
      {"2025-12-31T23:59:00-00:15", 14, false},  // 00:14 UTC
      {"2026-01-01T00:13:00.999Z", 14, true},
      {"01/01/2026 00:13:00", 14, true},  // the invariant culture's form
      {"2026/01/01 00:13:00", 14, true},  // ... and its year-first form
      {"2026/1/1 00:14:00", 14, false},
      {"Thu, 01 Jan 2026 00:13:00 GMT", 14, true},  // RFC 1123
      {"Thu, 01 Jan 2026 00:14:00 GMT", 14, false},
      {"1 jan 2026 00:13:00 UTC", 14, true},
      {"Thu, 01 Jan 2026 03:13:00 +03:00", 14, true},
      {"Thu, 01 Foo 2026 00:13:00 GMT", 14, false},
      {"2025-06-01", 14, true},
      {" 2025-06-01T00:00:00Z ", 14, true},
      {"2025-06-01T00:00:00Z", 0, false},  // unreadable version code: never older
      {"2025-06-01T00:00:00Z", -5, false},
      {"", 14, false},
      {std::nullopt, 14, false},
      {"dün", 14, false},  // unparsable: not older
      {"2025-02-30T00:00:00Z", 14, false},
      {"2025-06-01T25:00:00Z", 14, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PaketDepo::ApkdanEski(c.zaman, c.kod), c.eski)
        << c.zaman.value_or("(null)") << " / " << c.kod;
}

TEST_F(PaketDepoTest, NothingInstalledWithoutARecord) {
  const PaketYuklu y = PaketDepo::Yuklu();
  EXPECT_FALSE(y.Var());
  EXPECT_EQ(y.ToString(), "(yok)");
  EXPECT_EQ(PaketDepo::YukluSurum(), "embedded");
  // A missing record is the normal state of a fresh installation, so it must not produce a
  // warning.
  EXPECT_TRUE(console.Captured().empty());
}

TEST_F(PaketDepoTest, AcceptsAValidPackage) {
  ActiveYaz(Kayit("p1-a", true, 1, "2026-06-01T00:00:00Z"));
  // A record with hotKod set needs this code file under the folder of its own version; without it
  // the package is refused.
  testkit::WriteFile(PaketDepo::ActiveKok() / "hot/p1-a/Zarnovel.Game.dll.bytes", "dll");
  const PaketYuklu y = PaketDepo::Yuklu();
  ASSERT_TRUE(y.Var());
  EXPECT_EQ(y.Surum, "p1-a");
  EXPECT_TRUE(y.HotKod);
  EXPECT_EQ(y.Kok, PaketDepo::ActiveKok());
  EXPECT_EQ(y.ToString(), "p1-a hotKod=True");
  EXPECT_EQ(PaketDepo::YukluSurum(), "p1-a");
}

// A shellBuild of 0 means the record names no generation, so the 1 is taken from "p1-eski" and
// matches the shell.
TEST_F(PaketDepoTest, GenerationComesFromTheVersionWhenTheRecordHasNone) {
  ActiveYaz(Kayit("p1-eski", false, 0, ""));
  EXPECT_EQ(PaketDepo::Yuklu().ToString(), "p1-eski hotKod=False");
}

// One refused package and its visible traces. The texts are searched for as parts, so a row may
// leave out an ending that varies, such as a path.
struct RedCase {
  const char* ad;
  std::string kayit;
  std::string satir;  // the console line that says why
  LogType tur;
  bool silinir;                // the active folder is deleted
  std::string telemetri = {};  // the event raised, "" for none
};

// An unreadable record or a missing code file leaves the folder in place. A wrong or unknown
// generation and a package older than the app delete it and raise an event.
TEST_F(PaketDepoTest, RefusesPackagesThatDoNotFit) {
  const RedCase cases[] = {
      {"broken record", "{\"version\":", "[PaketDepo] active okunamadı: ", LogType::Warning, false},
      {"not an object", "[]", "[PaketDepo] active/tamam.json okunamadı → paket yok sayıldı.",
       LogType::Warning, false},
      {"blank version", Kayit(" ", false, 1, ""),
       "[PaketDepo] active/tamam.json okunamadı → paket yok sayıldı.", LogType::Warning, false},
      {"other generation", Kayit("p2-a", false, 2, ""),
       "[PaketDepo] kuşak uyuşmuyor: kabuk p1, yerel paket p2 (p2-a) → paket REDDEDİLDİ, boot "
       "edilmeyecek.",
       LogType::Error, true,
       "[Telemetri] kusak_uyusmazligi — kabuk p1, yerel paket p2 (p2-a) → reddedildi"},
      {"unknown generation", Kayit("abc", false, 0, ""),
       "[PaketDepo] kuşak uyuşmuyor: kabuk p1, yerel paket belirlenemedi (abc) → paket "
       "REDDEDİLDİ, boot edilmeyecek.",
       LogType::Error, true,
       "[Telemetri] kusak_uyusmazligi — kabuk p1, yerel paket belirlenemedi (abc) → reddedildi"},
      {"older than the app", Kayit("p1-a", false, 1, "2025-01-01T00:00:00Z"),
       "[PaketDepo] yerel paket p1-a bu APK'dan (versionCode 14) eski → silindi, gömülü ile "
       "açılır.",
       LogType::Warning, true,
       "[Telemetri] paket_apkdan_eski — yerel p1-a, versionCode 14 → reddedildi"},
      // Without a creation time the record's own time is compared.
      {"older by its write time", Kayit("p1-a", false, 1, " ", "2025-01-01T00:00:00Z"),
       "[PaketDepo] yerel paket p1-a bu APK'dan (versionCode 14) eski", LogType::Warning, true,
       "[Telemetri] paket_apkdan_eski — yerel p1-a, versionCode 14"},
      {"code file missing", Kayit("p1-a", true, 1, ""),
       "[PaketDepo] active hot DLL yok: ", LogType::Warning, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ad);
    // Lines of the row before would satisfy the checks below, so the console is emptied along with
    // the folders.
    console.ClearCaptured();
    fs::remove_all(PaketDepo::Kok());
    ActiveYaz(c.kayit);
    EXPECT_FALSE(PaketDepo::Yuklu().Var());
    EXPECT_TRUE(console.Contains(c.tur, c.satir));
    EXPECT_EQ(!fs::exists(PaketDepo::ActiveKok()), c.silinir);
    // Compares both ways: a row without an event must not have raised any, and a row with one must
    // have raised it.
    EXPECT_EQ(console.Contains("[Telemetri] "), !c.telemetri.empty());
    if (!c.telemetri.empty()) {
      EXPECT_TRUE(console.Contains(c.telemetri));
    }
    if (c.silinir) {
      EXPECT_TRUE(console.Contains(LogType::Warning, "[PaketDepo] active silindi: "));
    }
  }
}

// Two refusals in a row work because the first Yuklu deletes the folder, leaving room for the
// second record. Each deletion has to give its own reason.
TEST_F(PaketDepoTest, DeletionReasonsNameTheMismatch) {
  ActiveYaz(Kayit("abc", false, 0, ""));
  PaketDepo::Yuklu();
  EXPECT_TRUE(console.Contains(
      "[PaketDepo] active silindi: kuşak uyuşmazlığı (kabuk p1, paket belirlenemedi)"));
  ActiveYaz(Kayit("p1-a", false, 1, "2025-01-01T00:00:00Z"));
  PaketDepo::Yuklu();
  EXPECT_TRUE(console.Contains("[PaketDepo] active silindi: paket APK'dan eski (p1-a)"));
}

TEST_F(PaketDepoTest, CompletionRecordIsCompactAndOrdered) {
  // Starts with a text in it, so the check below proves that success clears an old error.
  std::optional<std::string> hata = "x";
  ASSERT_TRUE(PaketDepo::TamamYaz("p1-a", true, std::nullopt, hata));
  EXPECT_FALSE(hata);
  const auto metin = platform::ReadFile(PaketDepo::StagingKok("p1-a") / "tamam.json");
  ASSERT_TRUE(metin);
  const std::string onek = R"({"version":"p1-a","hotKod":true,"yazildi":")";
  ASSERT_TRUE(metin->starts_with(onek)) << *metin;
  // The write time is the one part that changes between runs. Its 20 characters are checked for
  // shape only, as in 2026-06-01T00:00:00Z.
  const std::string yazildi = metin->substr(onek.size(), 20);
  EXPECT_EQ(yazildi.size(), 20u);
  EXPECT_EQ(yazildi[10], 'T');
  EXPECT_EQ(yazildi[19], 'Z');
  // Everything after the time is compared exactly, which fixes the field order, the absence of
  // blanks and the empty text for a missing creation time.
  EXPECT_EQ(metin->substr(onek.size() + 20), R"(","shellBuild":1,"olusturma":""})");

  // Written again, it replaces the old record.
  ASSERT_TRUE(PaketDepo::TamamYaz("p1-a", false, "2026-03-01T00:00:00Z", hata));
  const auto kayit =
      Tamam::FromJson(*platform::ReadFile(PaketDepo::StagingKok("p1-a") / "tamam.json"));
  ASSERT_TRUE(kayit);
  EXPECT_FALSE(kayit->hotKod);
  EXPECT_EQ(kayit->olusturma, "2026-03-01T00:00:00Z");
}

// Both the record and the swap must refuse such a version, and TamamYaz must also say why.
TEST_F(PaketDepoTest, UnsafeVersionsNeverNameAFolder) {
  for (const std::string surum : {"../../dis", "a/../../b", ""}) {
    std::optional<std::string> hata;
    EXPECT_FALSE(PaketDepo::TamamYaz(surum, false, std::nullopt, hata)) << surum;
    EXPECT_TRUE(hata);
    EXPECT_FALSE(PaketDepo::Takas(surum, hata)) << surum;
  }
  // Joined to the staging folder, "../../dis" would climb out of staging and p1 and end at
  // paket/dis. The line below looks one level higher still.
  EXPECT_FALSE(fs::exists(PaketDepo::Kok() / "dis"));
  EXPECT_FALSE(fs::exists(PaketDepo::TabanKok() / "dis"));
}

TEST_F(PaketDepoTest, SwapWithoutARecordLeavesTheActivePackage) {
  ActiveYaz(Kayit("p1-a", false, 1, ""));
  // Staging holds a file but no record, as after an install that stopped halfway. Without the
  // refusal, a partial package would replace a whole one.
  testkit::WriteFile(PaketDepo::StagingKok("p1-b") / "hot/p1-b/x", "x");
  std::optional<std::string> hata;
  EXPECT_FALSE(PaketDepo::Takas("p1-b", hata));
  EXPECT_EQ(hata,
            "staging tamamlanmamış (tamam.json yok): " + PaketDepo::StagingKok("p1-b").string());
  EXPECT_EQ(PaketDepo::YukluSurum(), "p1-a");
}

TEST_F(PaketDepoTest, SwapReplacesTheActivePackage) {
  ActiveYaz(Kayit("p1-a", false, 1, ""));
  testkit::WriteFile(PaketDepo::ActiveKok() / "hot/p1-a/eski", "eski");
  testkit::WriteFile(PaketDepo::StagingKok("p1-b") / "hot/p1-b/yeni", "yeni");
  // A leftover of a swap cut short does not get in the way.
  testkit::WriteFile(PaketDepo::KusakKok() / "active.eski" / "artik", "x");
  std::optional<std::string> hata;
  // The record comes after the package files, because its presence is what tells the swap that
  // staging is complete.
  ASSERT_TRUE(PaketDepo::TamamYaz("p1-b", false, std::nullopt, hata));
  ASSERT_TRUE(PaketDepo::Takas("p1-b", hata)) << hata.value_or("");
  EXPECT_FALSE(hata);
  EXPECT_EQ(PaketDepo::YukluSurum(), "p1-b");
  EXPECT_TRUE(fs::exists(PaketDepo::ActiveKok() / "hot/p1-b/yeni"));
  // The folder is replaced as a whole, not merged, so no file of the old version may remain.
  EXPECT_FALSE(fs::exists(PaketDepo::ActiveKok() / "hot/p1-a/eski"));
  EXPECT_FALSE(fs::exists(PaketDepo::StagingKok("p1-b")));
  EXPECT_FALSE(fs::exists(PaketDepo::KusakKok() / "active.eski"));
  EXPECT_TRUE(console.Contains(LogType::Log, "[PaketDepo] takas tamam: active ← p1-b"));
}

// The swap is two renames: active -> active.eski, staging/<v> -> active. A kill
// at either point must leave a package to open, and the next read settles it.
TEST_F(PaketDepoTest, ASwapCutShortByAKillLosesNeitherPackage) {
  struct Case {
    std::string ad;
    bool yeniActive;  // the second rename happened
    std::string yuklu;
    bool stagingKalir;
    bool geriAlindi;
  };
  const Case cases[] = {
      {"killed between the renames", false, "p1-a", true, true},
      {"killed after the second rename", true, "p1-b", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ad);
    fs::remove_all(PaketDepo::Kok());
    console.ClearCaptured();
    const fs::path eski = PaketDepo::KusakKok() / "active.eski";
    // Builds the state after the first rename by hand: the old package is set aside, the new one
    // is staged and there is no active folder. For the second row, the rename below adds the
    // second step.
    testkit::WriteFile(eski / "tamam.json", Kayit("p1-a", false, 1, ""));
    testkit::WriteFile(PaketDepo::StagingKok("p1-b") / "tamam.json", Kayit("p1-b", false, 1, ""));
    if (c.yeniActive) fs::rename(PaketDepo::StagingKok("p1-b"), PaketDepo::ActiveKok());

    // This call does the settling. With no active folder it puts the old package back; with the
    // new one in place it keeps that and drops the old one. The disk checks below depend on it
    // having run.
    EXPECT_EQ(PaketDepo::Yuklu().ToString(), c.yuklu + " hotKod=False");
    EXPECT_FALSE(fs::exists(eski));
    EXPECT_EQ(fs::exists(PaketDepo::StagingKok("p1-b") / "tamam.json"), c.stagingKalir);
    // The message belongs to the rollback alone; tidying up after a finished swap must not claim
    // one.
    EXPECT_EQ(console.Contains(LogType::Warning,
                               "[PaketDepo] yarım kalmış takas geri alındı: "
                               "önceki paket yeniden active."),
              c.geriAlindi);
    // The next install of the new version finishes the swap from its staging folder.
    if (c.stagingKalir) {
      // The rollback left the staged package and its record untouched, so a plain second swap is
      // enough to reach p1-b.
      std::optional<std::string> hata;
      EXPECT_TRUE(PaketDepo::Takas("p1-b", hata)) << hata.value_or("");
      EXPECT_EQ(PaketDepo::YukluSurum(), "p1-b");
    }
  }
}

TEST_F(PaketDepoTest, ActiveSilDeletesAndSaysWhy) {
  // Deleting what is not there must stay silent, so the log does not report a deletion that did
  // not happen.
  PaketDepo::ActiveSil("yok iken");
  EXPECT_TRUE(console.Captured().empty());
  ActiveYaz(Kayit("p1-a", false, 1, ""));
  PaketDepo::ActiveSil("kurtarma");
  EXPECT_FALSE(fs::exists(PaketDepo::ActiveKok()));
  EXPECT_TRUE(console.Contains(LogType::Warning, "[PaketDepo] active silindi: kurtarma"));
}

TEST_F(PaketDepoTest, OtherGenerationsAreDeletedUnrelatedFoldersKept) {
  const fs::path kok = PaketDepo::Kok();
  // Covers each kind of name: the current generation, other generations with one and two digits,
  // the bare active and staging folders, and names that are no generation, as p0 and pX are here.
  for (const char* ad : {"p1", "p2", "p10", "active", "staging", "tmp", "p0", "pX"})
    testkit::WriteFile(kok / ad / "f", "x");
  // The name fits another generation, but only folders are candidates, so this file has to stay.
  testkit::WriteFile(kok / "p3", "a file, not a folder");
  PaketDepo::EskiKusaklariTemizle();
  for (const char* ad : {"p1", "tmp", "p0", "pX", "p3"}) EXPECT_TRUE(fs::exists(kok / ad)) << ad;
  for (const char* ad : {"p2", "p10", "active", "staging"}) {
    EXPECT_FALSE(fs::exists(kok / ad)) << ad;
    EXPECT_TRUE(console.Contains("[PaketDepo] eski kuşak klasörü silindi: " + (kok / ad).string()));
    EXPECT_TRUE(console.Contains(std::string("[Telemetri] eski_kusak_silindi — ") + ad));
  }
}

TEST_F(PaketDepoTest, StagingCleanupKeepsOneVersion) {
  for (const char* ad : {"p1-a", "p1-b", "p1-c"})
    testkit::WriteFile(PaketDepo::StagingKok(ad) / "f", "x");
  // The version being kept could still be finished by a later run, so its staged files are worth
  // holding on to.
  PaketDepo::StagingTemizle(std::string("p1-b"));
  EXPECT_TRUE(fs::exists(PaketDepo::StagingKok("p1-b")));
  EXPECT_FALSE(fs::exists(PaketDepo::StagingKok("p1-a")));
  EXPECT_TRUE(console.Contains("[PaketDepo] eski staging silindi: p1-c"));
  // Without a version to keep, the last staging folder goes as well.
  PaketDepo::StagingTemizle(std::nullopt);
  EXPECT_FALSE(fs::exists(PaketDepo::StagingKok("p1-b")));
}

TEST_F(PaketDepoTest, Sha256OfFiles) {
  const fs::path klasor = platform.root() / "sha";
  const std::string abc = "abc";
  // Larger than one read, and not a multiple of it.
  std::string buyuk(3 * (1 << 20) + 7, '\0');
  // A pattern that changes from byte to byte, so blocks that are skipped, repeated or swapped
  // would alter the digest. The size is 3145735 bytes, which leaves a short last read.
  for (std::size_t i = 0; i < buyuk.size(); ++i) buyuk[i] = static_cast<char>(i * 131 + 7);
  testkit::WriteFile(klasor / "abc", abc);
  testkit::WriteFile(klasor / "bos", "");
  testkit::WriteFile(klasor / "buyuk", buyuk);
  EXPECT_EQ(PaketDepo::Sha256(klasor / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(PaketDepo::Sha256(klasor / "bos"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The file is hashed piece by piece and the string in one go; equal digests show that the reads
  // join up correctly.
  EXPECT_EQ(PaketDepo::Sha256(klasor / "buyuk"), Sha256Hex(buyuk));
  EXPECT_FALSE(PaketDepo::Sha256(klasor / "yok"));
  // A missing file gives no digest and no message. This has to be checked before the folder below,
  // which does log a warning.
  EXPECT_TRUE(console.Captured().empty());
  EXPECT_FALSE(PaketDepo::Sha256(klasor));  // a folder cannot be read as a file
  EXPECT_TRUE(console.Contains(LogType::Warning, "[PaketDepo] sha256 alınamadı (sha): "));
}

// Blanks around the expected digest and its letter case do not count, but its length does: 63 or
// 65 digits fail. An empty or absent digest fails too, so a file without one is not taken as
// verified.
TEST_F(PaketDepoTest, DogrulaComparesTrimmedIgnoringCase) {
  const fs::path dosya = testkit::WriteFile(platform.root() / "abc", "abc");
  const std::string hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string buyuk = hex;
  // toupper needs a value in the range of unsigned char; a negative char would be undefined
  // behaviour.
  for (auto& c : buyuk) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {hex, true},
      {buyuk, true},
      {"  " + hex + "\n", true},
      {hex.substr(1), false},
      {hex + "0", false},
      {"", false},
      {"   ", false},
      {std::nullopt, false},
  };
  for (const auto& [beklenen, sonuc] : cases)
    EXPECT_EQ(PaketDepo::Dogrula(dosya, beklenen), sonuc) << beklenen.value_or("(null)");
  // A file that is not there fails even against a correct digest.
  EXPECT_FALSE(PaketDepo::Dogrula(platform.root() / "yok", hex));
}

}  // namespace
}  // namespace zarnovel::core

namespace zarnovel::core {
namespace {

// The installer swaps on its worker while the main thread reads the installed
// package (diagnostics do). A read that cuts in between the swap's two renames
// must wait for the swap rather than see no package (or settle a swap that is
// still under way).
TEST(PaketDepoConcurrency, AReadOnTheMainThreadNeverFallsIntoTheSwapsGap) {
  testkit::TestPlatform platform;
  // Stages a small package in the order the swap requires, the file first and the record last.
  auto hazirla = [](const std::string& surum) {
    testkit::WriteFile(PaketDepo::StagingKok(surum) / "hot" / surum / "x", surum);
    std::optional<std::string> hata;
    return PaketDepo::TamamYaz(surum, false, std::nullopt, hata);
  };
  ASSERT_TRUE(hazirla("p1-a"));
  std::optional<std::string> hata;
  // Makes p1-a active before the hook is set, so the pause below affects just the second swap and
  // there is an old package to lose.
  ASSERT_TRUE(PaketDepo::Takas("p1-a", hata));
  ASSERT_TRUE(hazirla("p1-b"));

  std::atomic<bool> aralikta{false};
  PaketDepo::TakasArasiKancasi([&] {
    // Tells the main thread that the first rename is done. The flag is atomic because two threads
    // use it at once.
    aralikta = true;
    // Long enough for a reader that is not held back to finish inside the gap.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  // Plain variables are enough here: the worker writes them and the main thread reads them after
  // the join.
  bool takasOldu = false;
  std::optional<std::string> takasHatasi;
  std::thread isci([&] { takasOldu = PaketDepo::Takas("p1-b", takasHatasi); });
  while (!aralikta) std::this_thread::yield();
  // Runs while the worker is paused in the gap, so it has to block until the second rename is
  // done.
  const std::string okunan = PaketDepo::Yuklu().ToString();
  isci.join();
  EXPECT_TRUE(takasOldu) << takasHatasi.value_or("");
  // Seeing p1-b proves the wait. A reader let into the gap would find no package, or would put
  // p1-a back under the running swap.
  EXPECT_EQ(okunan, "p1-b hotKod=False");
  EXPECT_EQ(PaketDepo::YukluSurum(), "p1-b");
}

}  // namespace
}  // namespace zarnovel::core
