/*
 * Checks how PaketIndirici decides what to do with the package a server offers: install it, stay
 * with the current one, refuse it or send the user to the store. The first tests call its parts
 * alone: addresses, text decoding, the version code, the manifest decision and the
 * mandatory-update notice. The fixture tests then run the whole ManifestKontrol routine against a
 * local HTTP server, with documents signed on the spot, and read the outcome from SonKarar.
 * PaketIndirici keeps its decision and the version code between calls, so the order of setup steps
 * and the calls to Sifirla matter.
 */
#include "core/package/paket_indirici.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/boot/patch_screen.hpp"
#include "core/package/paket_depo.hpp"
#include "core/package/paket_saglik.hpp"
#include "kit/http_server.hpp"
#include "kit/test_platform.hpp"
#include "platform/java.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/base64.hpp"
#include "shell/shell_runtime.hpp"

namespace zarnovel::core {
namespace {
using platform::LogType;

// --- Signing as the publisher does ----------------------------------------------

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Null when the file is absent or unreadable as a key; the tests that sign assert on Gelistirme()
// first.
Pkey GelistirmeAnahtari() {
  std::unique_ptr<BIO, decltype(&BIO_free)> file(
      BIO_new_file(ZARNOVEL_SOURCE_DIR "/keys/dev/private.pem", "r"), &BIO_free);
  if (!file) return nullptr;
  return Pkey(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
}

// A random key that matches no configured one: signatures made with it are well formed and fail
// only in the verification itself, reported as matematik.
Pkey YeniAnahtar() {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_keygen(context.get(), &key) != 1)
    return nullptr;
  return Pkey(key);
}

// The signature file's text: Base64 of the 64 signature bytes, with a line end as tools write it.
std::string Imzala(EVP_PKEY* key, std::string_view mesaj) {
  std::vector<std::uint8_t> imza(64);
  std::size_t boyut = imza.size();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, hence the null, and signs the message in one call.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), imza.data(), &boyut,
                     reinterpret_cast<const unsigned char*>(mesaj.data()), mesaj.size()) != 1)
    return {};
  return Base64Encode(imza) + "\n";
}

// Reads the key file once per process, on first use; a null result is kept as well, so later tests
// fail their assertion without another read.
const Pkey& Gelistirme() {
  static const Pkey key = GelistirmeAnahtari();
  return key;
}
std::string Imzala(std::string_view mesaj) {
  return Imzala(Gelistirme().get(), mesaj);
}

// --- Documents ------------------------------------------------------------------

std::string ManifestJson(const std::string& surum, bool hotKodAlani = true, int schema = 1) {
  // A complete manifest for shell build 1 on android. The extra brace level around the file entry
  // makes files an array with one object, while catalog, a list of name and value pairs, becomes
  // an object.
  nlohmann::json j = {{"schema", schema},
                      {"version", surum},
                      {"shellBuild", 1},
                      {"minApk", 0},
                      {"platform", "android"},
                      {"createdAt", "2026-06-01T00:00:00Z"},
                      {"catalog", {{"path", "catalog.json"}, {"hash", "h"}}},
                      {"files",
                       {{{"path", "hot/" + surum + "/Zarnovel.Game.dll.bytes"},
                         {"sha256", std::string(64, 'a')},
                         {"size", 10}}}},
                      {"storeUrl", "https://store.example/zarnovel"}};
  // Leaving the field out, instead of setting it to false, is how a package without code is
  // described here.
  if (hotKodAlani) j["hotCode"] = {{"android", true}, {"ios", false}};
  // Indented output has line ends, which the CRLF case needs in order to change the bytes.
  return j.dump(2);
}

std::string ZorunluJson(int minKabuk, const std::string& storeUrl = "https://store.example/app") {
  return nlohmann::json{{"schema", 1},
                        {"minKabuk", minKabuk},
                        {"storeUrl", storeUrl},
                        {"createdAt", "2026-06-01T00:00:00Z"}}
      .dump();
}

// The manifest that the decision table starts from. Unchanged, it gives Uygun with code on the
// default test platform, so each row changes just the fields it is about.
PaketManifest TemelManifest() {
  PaketManifest m;
  m.schema = 1;
  m.version = "p1-yeni";
  m.shellBuild = 1;
  m.platform = "android";
  m.createdAt = "2026-06-01T00:00:00Z";
  m.hotCode = PaketHotCode{true, false};
  m.catalog = PaketCatalog{"catalog.json", "h"};
  m.files = std::vector<PaketDosya>{{"hot/p1-yeni/Zarnovel.Game.dll.bytes", "aa", 10}};
  return m;
}

// An installed package as the store leaves it (no code, so no code file needed).
void Kur(const std::string& surum) {
  // olusturma equals the createdAt of TemelManifest and ManifestJson, so a manifest counts as
  // older only when a row moves its date back. yazildi is a day later and must play no part: were
  // it compared, the same-moment row would be refused as a replay.
  Tamam t;
  t.version = surum;
  t.hotKod = false;
  t.yazildi = "2026-06-02T00:00:00Z";
  t.shellBuild = 1;
  t.olusturma = "2026-06-01T00:00:00Z";
  testkit::WriteFile(PaketDepo::ActiveKok() / PaketDepo::TamamDosya, t.ToJson());
}

std::vector<std::string> TelemetriSatirlari(const platform::Console& console) {
  std::vector<std::string> satirlar;
  for (const auto& line : console.Captured())
    if (line.message.starts_with("[Telemetri] ")) satirlar.push_back(line.message);
  return satirlar;
}

// --- Addresses and platform names -------------------------------------------------

TEST(PaketIndiriciAdres, PlatformFolderAndGenerationUnderTheConfiguredBase) {
  struct Durum {
    std::string platform;
    std::string base;
    std::string klasor, ad, platformKok;
  };
  // Trailing slashes go before the folder is added: paket/// becomes paket, then paket/Android,
  // then paket/Android/p1. A bare slash shrinks to nothing and gives /Android. The platform names
  // editor and other both map to Android.
  const Durum durumlar[] = {
      {"android", "https://cdn.example/paket", "Android", "android",
       "https://cdn.example/paket/Android"},
      {"android", "https://cdn.example/paket///", "Android", "android",
       "https://cdn.example/paket/Android"},
      {"ios", "https://cdn.example/paket/", "iOS", "ios", "https://cdn.example/paket/iOS"},
      {"editor", "http://127.0.0.1:8787/paket", "Android", "android",
       "http://127.0.0.1:8787/paket/Android"},
      {"other", "/", "Android", "android", "/Android"},
  };
  for (const auto& d : durumlar) {
    auto app = testkit::TestPlatformOptions::DefaultApp();
    app.platform = d.platform;
    testkit::TestPlatform platform({.app = app});
    testkit::WriteFile(platform.folders().resources / "AppConfig.json",
                       nlohmann::json{{"paketBaseUrl", d.base}}.dump());
    EXPECT_EQ(PaketIndirici::PlatformKlasoru(), d.klasor) << d.platform;
    EXPECT_EQ(PaketIndirici::PlatformAdi(), d.ad) << d.platform;
    EXPECT_EQ(PaketIndirici::KabukKlasoru(), "p1");
    EXPECT_EQ(PaketIndirici::PlatformKokUrl(), d.platformKok) << d.base;
    EXPECT_EQ(PaketIndirici::PaketKokUrl(), d.platformKok + "/p1") << d.base;
  }
}

TEST(PaketIndiriciMetin, ByteOrderMarkIsDroppedAndBadBytesReplaced) {
  EXPECT_EQ(PaketIndirici::MetinOku("\xEF\xBB\xBF{\"a\":1}"), "{\"a\":1}");
  EXPECT_EQ(PaketIndirici::MetinOku("{}"), "{}");
  // FF cannot occur in UTF-8, so it becomes the replacement character U+FFFD instead of failing
  // the whole text.
  EXPECT_EQ(PaketIndirici::MetinOku("a\xFF"), "a\uFFFD");
  // Only a leading mark is the encoding's; one inside the text is content.
  EXPECT_EQ(PaketIndirici::MetinOku("x\xEF\xBB\xBF"), "x\xEF\xBB\xBF");
}

// --- Version code ---------------------------------------------------------------

TEST(PaketIndiriciApkKodu, ReadOnceThroughTheJavaBridge) {
  testkit::TestPlatform platform;
  // 14 is the version code the test platform reports by default; the minApk rows of the decision
  // table rely on it too.
  EXPECT_EQ(PaketIndirici::CihazApkKodu(), 14);
  platform.android().SetVersionCode(99);
  EXPECT_EQ(PaketIndirici::CihazApkKodu(), 14) << "read once per process";
}

TEST(PaketIndiriciApkKodu, UnreadableGivesZeroOnceWithWarningAndTelemetry) {
  testkit::TestPlatform platform;
  // Makes the package query throw on the Java side. The class name and the message must appear in
  // the warning, joined by a colon.
  platform.android().FailPackageInfo(platform::JavaException(
      "android.content.pm.PackageManager$NameNotFoundException", "com.melvask.zarnovel"));
  EXPECT_EQ(PaketIndirici::CihazApkKodu(), 0);
  EXPECT_TRUE(platform.console().Contains(
      LogType::Warning,
      "[Paket] versionCode okunamadı: "
      "android.content.pm.PackageManager$NameNotFoundException: com.melvask.zarnovel"));
  EXPECT_EQ(platform.console().CountContaining("[Telemetri] version_code_okunamadi"), 1u);

  // The 0 is kept: no second read, no second warning.
  platform.android().FailPackageInfo(std::nullopt);
  // The query would succeed now; 0 still comes back, so a failed read is kept just as a good one
  // is.
  EXPECT_EQ(PaketIndirici::CihazApkKodu(), 0);
  EXPECT_EQ(platform.console().CountContaining("versionCode okunamadı"), 1u);
}

// Outside Android the read ends in the same 0 and warning as a failed one. The decision table
// shows what that 0 does: the age and minApk checks are skipped.
TEST(PaketIndiriciApkKodu, ZeroWithoutAnAndroidSide) {
  auto app = testkit::TestPlatformOptions::DefaultApp();
  app.platform = "ios";
  testkit::TestPlatform platform({.app = app});
  EXPECT_EQ(PaketIndirici::CihazApkKodu(), 0);
  EXPECT_TRUE(platform.console().Contains(LogType::Warning, "[Paket] versionCode okunamadı: "));
}

// --- The decision table -------------------------------------------------------------

TEST(PaketIndiriciKarar, DecisionTable) {
  // One manifest against one device state. degistir edits a fresh TemelManifest; sebep and
  // telemetri left empty mean that none may appear.
  struct Satir {
    const char* ad;
    std::function<void(PaketManifest&)> degistir;
    std::optional<std::string> kurulu;  // installed version
    std::optional<std::string> kara;    // blacklisted version
    bool apkOkunamaz = false;           // the version code reads as 0
    PaketDurum durum;
    std::optional<std::string> sebep = {};
    std::optional<std::string> telemetri = {};  // "code — reason"
    bool hotKod = false;
  };
  auto hic = [](PaketManifest&) {};
  // Rows with two conditions at once fix the order of the checks: a wrong schema wins over a wrong
  // platform, and an installed version wins over minApk and over the blacklist. The minApk limit
  // is inclusive: 14 passes on version code 14, 99 does not.
  const Satir satirlar[] = {
      {"new package", hic, {}, {}, false, PaketDurum::Uygun, {}, {}, true},
      {"schema too new",
       [](PaketManifest& m) { m.schema = 2; },
       {},
       {},
       false,
       PaketDurum::Hatali,
       "şema 2, bu APK en çok 1 anlıyor",
       "sema — paket 2, APK 1"},
      {"schema 0 passes",
       [](PaketManifest& m) { m.schema = 0; },
       {},
       {},
       false,
       PaketDurum::Uygun,
       {},
       {},
       true},
      {"schema is judged before platform",
       [](PaketManifest& m) {
         // Both fields are wrong, and only the schema may be reported, in the reason and in
         // telemetry.
         m.schema = 3;
         m.platform = "ios";
       },
       {},
       {},
       false,
       PaketDurum::Hatali,
       "şema 3, bu APK en çok 1 anlıyor",
       "sema — paket 3, APK 1"},
      {"other platform",
       [](PaketManifest& m) { m.platform = "ios"; },
       {},
       {},
       false,
       PaketDurum::Hatali,
       "platform uyuşmuyor (paket ios, cihaz android)",
       "platform — paket ios, cihaz android"},
      {"platform ignores case",
       [](PaketManifest& m) { m.platform = "Android"; },
       {},
       {},
       false,
       PaketDurum::Uygun,
       {},
       {},
       true},
      {"platform missing",
       [](PaketManifest& m) { m.platform.reset(); },
       {},
       {},
       false,
       PaketDurum::Hatali,
       "platform uyuşmuyor (paket , cihaz android)",
       "platform — paket , cihaz android"},
      {"other shell build",
       [](PaketManifest& m) { m.shellBuild = 2; },
       {},
       {},
       false,
       PaketDurum::Hatali,
       "paket kabuk p2 için, bu APK kabuk p1",
       "shell_build — paket p2, APK p1"},
      {"older than the app build",
       [](PaketManifest& m) { m.createdAt = "2025-12-01T00:00:00Z"; },
       {},
       {},
       false,
       PaketDurum::Hatali,
       "paket (p1-yeni) bu APK'dan eski, gömülü ile devam",
       "paket_apkdan_eski — sunucu p1-yeni, versionCode 14"},
      {"installed one beats minApk",
       [](PaketManifest& m) { m.minApk = 99; },
       "p1-yeni",
       {},
       false,
       PaketDurum::Guncel},
      {"newer one needs the store",
       [](PaketManifest& m) { m.minApk = 99; },
       "p1-eski",
       {},
       false,
       PaketDurum::MagazaGerekli,
       "minApk 99, cihaz versionCode 14",
       "min_apk — minApk 99, versionCode 14"},
      {"minApk equal to the code",
       [](PaketManifest& m) { m.minApk = 14; },
       {},
       {},
       false,
       PaketDurum::Uygun,
       {},
       {},
       true},
      {"embedded is current with nothing installed",
       [](PaketManifest& m) { m.version = "embedded"; },
       {},
       {},
       false,
       PaketDurum::Guncel},
      {"blacklisted version",
       hic,
       {},
       "p1-yeni",
       false,
       PaketDurum::Hatali,
       "bu sürüm cihazda açılamadı, kara listede",
       "kara_liste_atla — p1-yeni"},
      {"another version is blacklisted",
       hic,
       {},
       "p1-baska",
       false,
       PaketDurum::Uygun,
       {},
       {},
       true},
      {"blacklisted but installed is current", hic, "p1-yeni", "p1-yeni", false,
       PaketDurum::Guncel},
      // The installed package was created 2026-06-01 00:00 UTC.
      {"an older manifest served again is a replay",
       [](PaketManifest& m) { m.createdAt = "2026-05-31T23:59:59Z"; },
       "p1-eski",
       {},
       false,
       PaketDurum::Hatali,
       "manifest yüklü paketten eski: sunucu p1-yeni (2026-05-31T23:59:59Z), yüklü p1-eski "
       "(2026-06-01T00:00:00Z)",
       "manifest_eski — sunucu p1-yeni (2026-05-31T23:59:59Z), yüklü p1-eski "
       "(2026-06-01T00:00:00Z)"},
      {"a replay is caught in another date form",
       [](PaketManifest& m) { m.createdAt = "Sun, 31 May 2026 12:00:00 GMT"; },
       "p1-eski",
       {},
       false,
       PaketDurum::Hatali,
       "manifest yüklü paketten eski: sunucu p1-yeni (Sun, 31 May 2026 12:00:00 GMT), yüklü "
       "p1-eski (2026-06-01T00:00:00Z)",
       "manifest_eski — sunucu p1-yeni (Sun, 31 May 2026 12:00:00 GMT), yüklü p1-eski "
       "(2026-06-01T00:00:00Z)"},
      {"an older build published again signs a fresh date",
       [](PaketManifest& m) {
         // The version name plays no part in the replay check; a createdAt two days after the
         // installed package's 2026-06-01 is enough to pass it.
         m.version = "p1-onceki";
         m.createdAt = "2026-06-03T00:00:00Z";
       },
       "p1-eski",
       {},
       false,
       PaketDurum::Uygun,
       {},
       {},
       true},
      {"the same moment is no replay", hic, "p1-eski", {}, false, PaketDurum::Uygun, {}, {}, true},
      {"an unreadable date decides nothing",
       [](PaketManifest& m) { m.createdAt = "dün"; },
       "p1-eski",
       {},
       false,
       PaketDurum::Uygun,
       {},
       {},
       true},
      {"without hotCode only content",
       [](PaketManifest& m) { m.hotCode.reset(); },
       {},
       {},
       false,
       PaketDurum::Uygun},
      {"code for the other platform only",
       [](PaketManifest& m) {
         // Code is offered for ios only, so on android the package stays usable but HotKod is
         // false.
         m.hotCode = PaketHotCode{false, true};
       },
       {},
       {},
       false,
       PaketDurum::Uygun},
      {"unreadable version code skips age and minApk",
       [](PaketManifest& m) {
         // Either value would stop the package if the version code were 14; with 0 both are passed
         // over.
         m.createdAt = "2020-01-01T00:00:00Z";
         m.minApk = 99;
       },
       {},
       {},
       true,
       PaketDurum::Uygun,
       {},
       {},
       true},
  };
  for (const auto& s : satirlar) {
    SCOPED_TRACE(s.ad);
    // Each row starts on a new platform, so an installed package or a blacklist entry from one row
    // does not reach the next.
    testkit::TestPlatform platform;
    if (s.apkOkunamaz) {
      platform.android().FailPackageInfo(
          platform::JavaException("java.lang.RuntimeException", "x"));
      // Read now, while the query fails: the 0 is kept, and the warning and telemetry of this
      // first read are cleared below. Otherwise the first read could fall inside Degerlendir, and
      // its telemetry line would be counted with the decision's own.
      PaketIndirici::CihazApkKodu();
    }
    if (s.kurulu) Kur(*s.kurulu);
    if (s.kara) platform.prefs().SetString(PaketSaglik::AnahtarKara, *s.kara);
    platform.console().ClearCaptured();

    PaketManifest m = TemelManifest();
    s.degistir(m);
    const PaketKarar karar = PaketIndirici::Degerlendir(m);
    EXPECT_EQ(karar.Durum(), s.durum) << karar.ToString();
    EXPECT_EQ(karar.Sebep(), s.sebep);
    EXPECT_EQ(karar.HotKod(), s.hotKod);
    // Every decision of the table carries the manifest it judged.
    EXPECT_EQ(karar.Surum(), m.version);
    EXPECT_NE(karar.Manifest(), nullptr);
    const auto telemetri = TelemetriSatirlari(platform.console());
    if (s.telemetri) {
      ASSERT_EQ(telemetri.size(), 1u);
      EXPECT_EQ(telemetri[0], "[Telemetri] " + *s.telemetri);
    } else {
      EXPECT_TRUE(telemetri.empty()) << telemetri.front();
    }
  }
}

// --- The mandatory-update notice -------------------------------------------------

TEST(PaketIndiriciZorunlu, OnlyASignedReadableNoticeCanStopTheApp) {
  const Pkey baska = YeniAnahtar();
  ASSERT_TRUE(Gelistirme() && baska);
  // karar tells whether the notice must yield a decision at all; an ignored or satisfied notice
  // yields none. telemetri is the start of the expected line.
  struct Satir {
    const char* ad;
    std::string json;
    std::string imza;
    bool karar;
    std::optional<std::string> konsol;  // line of the check (any type)
    std::optional<std::string> telemetri;
  };
  // This build is p1: a minimum of 1 is met, a minimum of 2 is not.
  const std::string gecer = ZorunluJson(1);
  const std::string durdur = ZorunluJson(2);
  // Signed with the mark included, so the check has to run over the text as received, before the
  // mark is dropped for parsing.
  const std::string bomlu = "\xEF\xBB\xBF" + durdur;
  // The rows with durdur would stop the app if their signature were accepted, so those that yield
  // no decision show that a missing, foreign or broken signature makes the notice count for
  // nothing. The row that is signed but not JSON shows that a valid signature alone is not enough
  // either.
  const Satir satirlar[] = {
      {"allowed build",
       gecer,
       Imzala(gecer),
       false,
       "[Paket] zorunlu güncelleme: minKabuk 1, bu APK p1 \u2192 geçer.",
       {}},
      {"zero minimum",
       ZorunluJson(0),
       Imzala(ZorunluJson(0)),
       false,
       "[Paket] zorunlu güncelleme: minKabuk 0, bu APK p1 \u2192 geçer.",
       {}},
      {"build too old", durdur, Imzala(durdur), true, {}, "min_kabuk — minKabuk 2, APK p1"},
      {"with a byte-order mark", bomlu, Imzala(bomlu), true, {}, "min_kabuk — minKabuk 2, APK p1"},
      {"unsigned", durdur, "", false, "[Paket] zorunlu.json var ama imzası yok \u2192 yok sayıldı.",
       "zorunlu_imza_yok — zorunlu.sig"},
      {"signed by another key", durdur, Imzala(baska.get(), durdur), false,
       "[Paket] zorunlu.json imzası geçersiz (matematik) \u2192 yok sayıldı.",
       "zorunlu_imza_gecersiz — matematik"},
      {"signed over other bytes", durdur, Imzala(gecer), false,
       "[Paket] zorunlu.json imzası geçersiz (matematik) \u2192 yok sayıldı.",
       "zorunlu_imza_gecersiz — matematik"},
      {"signature not Base64", durdur, "!!!!\n", false,
       "[Paket] zorunlu.json imzası geçersiz (base64) \u2192 yok sayıldı.",
       "zorunlu_imza_gecersiz — base64"},
      {"signed but not JSON",
       "{bozuk",
       Imzala("{bozuk"),
       false,
       {},
       "zorunlu_parse — JSON bozuk: "},
  };
  for (const auto& s : satirlar) {
    SCOPED_TRACE(s.ad);
    testkit::TestPlatform platform;
    const auto karar = PaketIndirici::ZorunluDegerlendir(s.json, s.imza);
    ASSERT_EQ(karar.has_value(), s.karar);
    if (karar) {
      EXPECT_EQ(karar->Durum(), PaketDurum::MagazaGerekli);
      EXPECT_FALSE(karar->Surum()) << "a notice names no package version";
      EXPECT_EQ(karar->Sebep(), "minKabuk 2, bu APK kabuk p1");
      EXPECT_EQ(karar->MagazaUrl(), "https://store.example/app");
    }
    if (s.konsol) {
      EXPECT_TRUE(platform.console().Contains(*s.konsol));
    }
    const auto telemetri = TelemetriSatirlari(platform.console());
    if (s.telemetri) {
      ASSERT_EQ(telemetri.size(), 1u);
      EXPECT_TRUE(telemetri[0].starts_with("[Telemetri] " + *s.telemetri)) << telemetri[0];
    } else {
      EXPECT_TRUE(telemetri.empty()) << telemetri.front();
    }
  }
}

// --- The whole check against a server --------------------------------------------

Routine KontrolVeBitir(bool& bitti) {
  // The decision is left in SonKarar and not returned, so the flag is what tells the waiting test
  // that the check has ended.
  co_await PaketIndirici::ManifestKontrol();
  bitti = true;
}

// Runs the real check against a local server. Each test publishes the documents it needs, calls
// Calistir and looks at the decision, the console and the requests; a path with no answer gives
// 404. The constructor points the configuration at the server.
class PaketIndiriciKontrolTest : public ::testing::Test {
 protected:
  // The notice sits in the platform folder, above p1, while the manifest sits inside p1. A notice
  // is thus found at the same address whatever the shell generation.
  static constexpr const char* kZorunlu = "/paket/Android/zorunlu.json";
  static constexpr const char* kZorunluImza = "/paket/Android/zorunlu.sig";
  static constexpr const char* kManifest = "/paket/Android/p1/manifest.json";
  static constexpr const char* kManifestImza = "/paket/Android/p1/manifest.sig";

  void SetUp() override { ASSERT_TRUE(Gelistirme()) << "keys/dev/private.pem unreadable"; }

  // Overwrites AppConfig.json, so a test can replace the address the constructor set; it has to do
  // so before Calistir.
  void Adres(const std::string& paketBase) {
    testkit::WriteFile(platform.folders().resources / "AppConfig.json",
                       nlohmann::json{{"paketBaseUrl", paketBase}}.dump());
  }

  void Yayinla(const std::string& yol, const std::string& govde) {
    server.Answer(yol, testkit::HttpAnswer{.body = govde, .contentType = "application/json"});
  }
  // Signs the very text that is served, byte for byte. Tests that need a mismatch publish the two
  // paths themselves.
  void ManifestYayinla(const std::string& json) {
    Yayinla(kManifest, json);
    Yayinla(kManifestImza, Imzala(json));
  }

  // Starts the routine, then runs the platform until the flag is set or the limit of 60 is
  // reached. A timeout is recorded as a failure, but SonKarar is still returned, so the caller's
  // own checks run as well.
  PaketKarar Calistir() {
    bool bitti = false;
    ShellRuntime::Calistir(KontrolVeBitir(bitti));
    EXPECT_TRUE(platform.RunUntilRealtime([&] { return bitti; }, 60)) << "the check did not end";
    return PaketIndirici::SonKarar();
  }

  std::size_t Istekler(const std::string& yol) const { return server.requests(yol).size(); }

  testkit::TestPlatform platform;
  testkit::HttpServer server;
  // Bound to the platform member while the fixture is built, so platform has to be declared before
  // it.
  platform::Console& console = platform.console();

  // A trailing "/" on the configured address must not double up.
  PaketIndiriciKontrolTest() { Adres(server.url("/paket/")); }
};

TEST_F(PaketIndiriciKontrolTest, NewPackageWithoutNoticeIsToInstall) {
  ManifestYayinla(ManifestJson("p1-yeni"));
  const PaketKarar karar = Calistir();
  EXPECT_EQ(karar.Durum(), PaketDurum::Uygun);
  EXPECT_EQ(karar.Surum(), "p1-yeni");
  EXPECT_TRUE(karar.HotKod());
  ASSERT_TRUE(karar.Manifest());
  EXPECT_EQ(karar.Manifest()->files->size(), 1u);
  EXPECT_TRUE(console.Contains(
      LogType::Log, "[Paket] sunucu p1-yeni, yüklü embedded \u2192 indiriliyor (hot kod açık)."));
  EXPECT_FLOAT_EQ(PatchScreen::Progress(), PaketIndirici::AramaProgress);
  EXPECT_EQ(PatchScreen::Status(), "Güncelleme aranıyor…");

  // All four documents are asked for at once; the notice answered 404, so its
  // signature, which came along, was never judged.
  EXPECT_TRUE(TelemetriSatirlari(console).empty());
  // Exactly one request per path, so the notice that answered 404 is not asked for again either.
  // The no-cache header makes caches on the way check with the server before they answer from a
  // stored copy.
  for (const char* yol : {kZorunlu, kZorunluImza, kManifest, kManifestImza}) {
    const auto istekler = server.requests(yol);
    ASSERT_EQ(istekler.size(), 1u) << yol;
    EXPECT_EQ(istekler[0].method, "GET");
    EXPECT_EQ(istekler[0].Header("Cache-Control"), "no-cache") << yol;
  }
}

TEST_F(PaketIndiriciKontrolTest, RunsOncePerBootUntilReset) {
  ManifestYayinla(ManifestJson("p1-yeni"));
  EXPECT_EQ(Calistir().Durum(), PaketDurum::Uygun);
  // This changes what the server would answer, so the old version and the unchanged request count
  // together show that no new check ran. After Sifirla the state is Bilinmiyor, and the next run
  // asks again, which makes the second request.
  ManifestYayinla(ManifestJson("p1-daha-yeni"));
  EXPECT_EQ(Calistir().Surum(), "p1-yeni") << "a second call leaves the decision as it was";
  EXPECT_EQ(Istekler(kManifest), 1u);

  PaketIndirici::Sifirla();
  EXPECT_EQ(PaketIndirici::SonKarar().Durum(), PaketDurum::Bilinmiyor);
  EXPECT_EQ(Calistir().Surum(), "p1-daha-yeni");
  EXPECT_EQ(Istekler(kManifest), 2u);
}

TEST_F(PaketIndiriciKontrolTest, NoAnswerToTheNoticeEndsBeforeTheManifest) {
  // A port that refuses connections replaces the server set by the constructor, so the failure is
  // one of the network and not a 404: ConnectionError with code 0. The outcome is Yok and sends no
  // telemetry.
  Adres("http://127.0.0.1:" + std::to_string(testkit::HttpServer::RefusedPort()) + "/paket");
  const PaketKarar karar = Calistir();
  EXPECT_EQ(karar.Durum(), PaketDurum::Yok);
  EXPECT_FALSE(karar.Surum());
  ASSERT_TRUE(karar.Sebep());
  EXPECT_TRUE(karar.Sebep()->starts_with("ağ yok — ConnectionError 0 ")) << *karar.Sebep();
  EXPECT_TRUE(
      console.Contains(LogType::Log, "[Paket] uzak paket yok (ağ yok — ConnectionError 0 "));
  EXPECT_TRUE(console.Contains(") \u2192 embedded paketiyle devam."));
  EXPECT_TRUE(TelemetriSatirlari(console).empty());
}

TEST_F(PaketIndiriciKontrolTest, NoticeForbiddingThisBuildSendsToTheStore) {
  // minKabuk 2 is above this build's 1. The store address differs from the one in the manifest, so
  // the check on MagazaUrl shows which document it came from.
  const std::string zorunlu = ZorunluJson(2, "https://store.example/yeni");
  Yayinla(kZorunlu, zorunlu);
  Yayinla(kZorunluImza, Imzala(zorunlu));
  ManifestYayinla(ManifestJson("p1-yeni"));
  const PaketKarar karar = Calistir();
  EXPECT_EQ(karar.Durum(), PaketDurum::MagazaGerekli);
  EXPECT_FALSE(karar.Surum());
  EXPECT_EQ(karar.MagazaUrl(), "https://store.example/yeni");
  // The two blanks after the second "paket" enclose the place of the version, which a notice does
  // not have.
  EXPECT_TRUE(console.Contains(LogType::Warning,
                               "[Paket] paket  bu APK'yı aşıyor (minKabuk 2, bu APK kabuk p1) "
                               "\u2192 mağazadan güncellenmeli: https://store.example/yeni"));
  // The manifest, asked for beside the notice, does not matter any more.
  EXPECT_FALSE(console.Contains("[Paket] sunucu"));
  const auto telemetri = TelemetriSatirlari(console);
  ASSERT_EQ(telemetri.size(), 1u);
  EXPECT_TRUE(telemetri[0].starts_with("[Telemetri] min_kabuk")) << telemetri[0];
}

// Documents the server gets wrong: each ends in its decision, its reason and its
// telemetry, and never in an installed package.
TEST_F(PaketIndiriciKontrolTest, BrokenDocumentsBecomeDecisions) {
  const Pkey baska = YeniAnahtar();
  ASSERT_TRUE(baska);
  const std::string manifest = ManifestJson("p1-yeni");
  std::string crlf;
  // Turns each LF into CR LF; the JSON content stays the same, but its bytes no longer match the
  // signature.
  for (char c : manifest) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Has schema, version and catalog but no files, so it passes the signature and fails in parsing.
  const std::string eksik = R"({"schema":1,"version":"p1-yeni","catalog":{"path":"c.json"}})";
  const std::string sema7 = ManifestJson("p1-yeni", true, 7);

  struct Satir {
    const char* ad;
    std::map<std::string, std::string> belgeler;  // what is not listed answers 404
    PaketDurum durum;
    std::string sebepBasi;  // the reason starts with this
    std::optional<std::string> telemetri;
    std::optional<std::string> surum;
  };
  // The rows run through the stages of the check: fetching the manifest, fetching its signature,
  // verifying, parsing, judging. A manifest that cannot be had gives Yok without telemetry; from
  // the signature on, a failure is Hatali with telemetry. Only the last row gets far enough to
  // name a version.
  const Satir satirlar[] = {
      {"manifest missing", {}, PaketDurum::Yok, "manifest alınamadı — ProtocolError 404 ", {}, {}},
      {"manifest empty",
       {{kManifest, ""}},
       PaketDurum::Yok,
       "manifest alınamadı — boş cevap",
       {},
       {}},
      {"signature missing",
       {{kManifest, manifest}},
       PaketDurum::Hatali,
       "imza dosyası alınamadı — ProtocolError 404 ",
       "imza_dosyasi_yok — ProtocolError 404 ",
       {}},
      {"signed over other line ends",
       {{kManifest, crlf}, {kManifestImza, Imzala(manifest)}},
       PaketDurum::Hatali,
       "imza doğrulanamadı",
       "imza_gecersiz — matematik",
       {}},
      {"signed by another key",
       {{kManifest, manifest}, {kManifestImza, Imzala(baska.get(), manifest)}},
       PaketDurum::Hatali,
       "imza doğrulanamadı",
       "imza_gecersiz — matematik",
       {}},
      {"signature empty",
       {{kManifest, manifest}, {kManifestImza, " \n"}},
       PaketDurum::Hatali,
       "imza doğrulanamadı",
       "imza_gecersiz — imza_bos",
       {}},
      {"signed but incomplete",
       {{kManifest, eksik}, {kManifestImza, Imzala(eksik)}},
       PaketDurum::Hatali,
       "manifest'te files yok",
       "manifest_parse — manifest'te files yok",
       {}},
      {"signed but not applicable",
       {{kManifest, sema7}, {kManifestImza, Imzala(sema7)}},
       PaketDurum::Hatali,
       "şema 7, bu APK en çok 1 anlıyor",
       "sema — paket 7, APK 1",
       "p1-yeni"},
  };
  for (const auto& s : satirlar) {
    SCOPED_TRACE(s.ad);
    // Needed before each run: without it ManifestKontrol would keep the previous row's decision.
    // Forget then removes the documents that row published, so that those not listed in this one
    // answer 404.
    PaketIndirici::Sifirla();
    server.Forget(kManifest);
    server.Forget(kManifestImza);
    for (const auto& [yol, govde] : s.belgeler) Yayinla(yol, govde);
    console.ClearCaptured();

    const PaketKarar karar = Calistir();
    EXPECT_EQ(karar.Durum(), s.durum) << karar.ToString();
    ASSERT_TRUE(karar.Sebep());
    EXPECT_TRUE(karar.Sebep()->starts_with(s.sebepBasi)) << *karar.Sebep();
    EXPECT_EQ(karar.Surum(), s.surum);
    EXPECT_EQ(karar.Manifest() != nullptr, s.surum.has_value())
        << "only a manifest that was read travels with the decision";
    const auto telemetri = TelemetriSatirlari(console);
    if (s.telemetri) {
      ASSERT_EQ(telemetri.size(), 1u);
      EXPECT_TRUE(telemetri[0].starts_with("[Telemetri] " + *s.telemetri)) << telemetri[0];
    } else {
      EXPECT_TRUE(telemetri.empty()) << telemetri.front();
    }
    if (s.durum == PaketDurum::Hatali) {
      EXPECT_TRUE(console.Contains(LogType::Error, "[Paket] paket REDDEDİLDİ: " + s.sebepBasi));
    }
  }
}

TEST_F(PaketIndiriciKontrolTest, ManifestWithByteOrderMarkIsRead) {
  // The mark is part of the signed text, so verification has to come before it is dropped. The
  // false leaves hotCode out, hence the content-only line expected below.
  ManifestYayinla("\xEF\xBB\xBF" + ManifestJson("p1-bom", false));
  const PaketKarar karar = Calistir();
  EXPECT_EQ(karar.Durum(), PaketDurum::Uygun);
  EXPECT_EQ(karar.Surum(), "p1-bom");
  EXPECT_FALSE(karar.HotKod());
  EXPECT_TRUE(console.Contains(
      "[Paket] sunucu p1-bom, yüklü embedded \u2192 indiriliyor (hot kod KAPALI, yalnız içerik)."));
}

TEST_F(PaketIndiriciKontrolTest, InstalledVersionIsCurrent) {
  Kur("p1-kurulu");
  ManifestYayinla(ManifestJson("p1-kurulu"));
  const PaketKarar karar = Calistir();
  EXPECT_EQ(karar.Durum(), PaketDurum::Guncel);
  EXPECT_FALSE(karar.Sebep());
  EXPECT_TRUE(console.Contains(LogType::Log,
                               "[Paket] sunucu p1-kurulu = yüklü sürüm \u2192 yapılacak iş yok."));
}

TEST_F(PaketIndiriciKontrolTest, IgnoredNoticeLetsTheCheckGoOn) {
  // Published without its signature: ignored, never a reason to stop the app.
  Yayinla(kZorunlu, ZorunluJson(5));
  // minKabuk 5 would stop this p1 build if the notice counted, so reaching Uygun shows it did not.
  // Its signature was asked for once and answered 404.
  ManifestYayinla(ManifestJson("p1-yeni"));
  const PaketKarar karar = Calistir();
  EXPECT_EQ(karar.Durum(), PaketDurum::Uygun);
  EXPECT_EQ(Istekler(kZorunluImza), 1u);
  EXPECT_TRUE(console.Contains("[Telemetri] zorunlu_imza_yok — zorunlu.sig"));
}

}  // namespace
}  // namespace zarnovel::core
