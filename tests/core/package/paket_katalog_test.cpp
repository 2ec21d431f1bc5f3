/*
 * Runs the catalog step of a package update against a local HTTP server: the hash gate, the update
 * behind it, and the rewriting of the default package base into the configured one. Ortam sets up
 * the app folders, the server and the published files; a test starts a routine through
 * ShellRuntime and pumps frames until its callback has fired. The assertions then read state that
 * outlives the call, such as the stored hash, the loading screen and the content system, so each
 * case that touches it builds a fresh platform.
 */
#include "core/package/paket_katalog.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/boot/patch_screen.hpp"
#include "core/package/paket_adres.hpp"
#include "kit/http_server.hpp"
#include "kit/test_platform.hpp"
#include "platform/content/catalog_format.hpp"
#include "platform/content/content_system.hpp"
#include "shell/shell_runtime.hpp"
#include "shell/text.hpp"

namespace zarnovel::core {
namespace {

namespace content = platform::content;
using platform::LogType;

// Has to stay above kUzakKatalog, which is built from it: globals of one file are initialised in
// the order they are written.
const std::string kVarsayilan(PaketAdres::VarsayilanKok);
// Where the app was built to find its catalog (the default base, this platform and generation).
const std::string kUzakKatalog = kVarsayilan + "/Android/p1/content/catalog.json";

// One app with its package server: the app ships settings and a built-in catalog
// published with the default base; the build is configured for the test server.
struct Ortam {
  // Without an argument the app is configured for this server's "/paket". The network-failure
  // cases pass another base instead, so files can still be published here although the app looks
  // elsewhere.
  explicit Ortam(std::optional<std::string> paketBase = std::nullopt) {
    server.Serve(site.path());
    testkit::WriteFile(
        platform.folders().resources / "AppConfig.json",
        nlohmann::json{{"paketBaseUrl", paketBase.value_or(server.url("/paket"))}}.dump());
  }
  // The folder behind the address "/paket/Android/p1": the server serves `site` itself, so "paket"
  // has to be part of the path on disk.
  std::filesystem::path Kok() const { return site.path() / "paket/Android/p1"; }
  // The settings name the catalog under the default base, not under the test server. An update
  // therefore reaches the server only once the address has been rewritten to the configured base.
  void Gonder(const content::Catalog& yerlesik) {
    content::Settings ayar{{{yerlesik.id, "catalog.json", kUzakKatalog}}};
    const auto app = platform.folders().streamingAssets;
    testkit::WriteFile(app / content::kSettingsFile, content::SettingsToJson(ayar));
    testkit::WriteFile(app / content::kAppContentFolder / "catalog.json",
                       content::CatalogToJson(yerlesik));
  }
  // Publishes a catalog and its hash file (`hashMetni` instead of the real hash when given).
  std::string Yayinla(const content::Catalog& katalog,
                      std::optional<std::string> hashMetni = std::nullopt) {
    // Serialised once, so the published file, the hash file and the returned hash all describe the
    // same bytes.
    const std::string json = content::CatalogToJson(katalog);
    testkit::WriteFile(Kok() / "content/catalog.json", json);
    testkit::WriteFile(Kok() / "content/catalog.hash",
                       hashMetni.value_or(content::HashFileText(json)));
    // This is the hash of the real catalog even when another text went into the hash file.
    return content::CatalogHash(json);
  }

  // Members are destroyed in reverse order: the site folder goes first, then the server, and the
  // platform last.
  testkit::TestPlatform platform;
  testkit::HttpServer server;
  testkit::TempDir site{"zv-katalog-site"};
};

// The catalog path is relative to the package root. No hash at all and a blank hash are both
// possible here, and the gate has to treat them alike.
PaketManifest Manifest(std::optional<std::string> hash) {
  PaketManifest m;
  m.schema = 1;
  m.version = "p1-test";
  m.catalog = PaketCatalog{"content/catalog.json", std::move(hash)};
  return m;
}

// Both catalogs share one id and differ only in version. That gives them different hashes, and the
// version later tells which of them was loaded.
const content::Catalog kV1{"zarnovel", "v1", {}};
const content::Catalog kV2{"zarnovel", "v2", {}};

// Only the extension of the last path piece is replaced. In "catalog_1.0.json" just ".json" goes,
// and the dot in the folder "v1.2" does not count, so "v1.2/catalog" gains ".hash" at its end. A
// missing or blank path gives nothing.
TEST(PaketKatalog, HashYolu) {
  struct {
    std::optional<std::string> yol, hash;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t", std::nullopt},
      {"content/catalog.json", "content/catalog.hash"},
      {"catalog_1.0.json", "catalog_1.0.hash"},
      {"v1.2/catalog", "v1.2/catalog.hash"},
      {"catalog", "catalog.hash"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PaketKatalog::HashYolu(c.yol), c.hash) << c.yol.value_or("(null)");
}

TEST(PaketKatalog, HashKapisi) {
  struct Case {
    const char* ad;
    std::optional<std::string> manifestHash;
    std::optional<std::string> sunucuHash;  // nothing: no hash file published
    bool agYok;
    bool gecer;
    // A reason can come with a pass as well: with no network the gate opens but says why. Only a
    // pass without a reason means that the two hashes were compared and agreed.
    std::optional<std::string> sebep;
  } cases[] = {
      {"manifest'te hash yok", std::nullopt, "x", false, false, "manifest'te katalog hash'i yok"},
      {"boş hash", "  ", "x", false, false, "manifest'te katalog hash'i yok"},
      {"büyük harf ve boşluk", "abc123", "  ABC123 \r\n", false, true, std::nullopt},
      {"farklı", "abc", "def\n", false, false,
       "katalog hash'i manifest'le uyuşmuyor (manifest abc, sunucu def) — yayın yarım olabilir"},
      {"404", "abc", std::nullopt, false, false,
       "content/catalog.hash alınamadı — ProtocolError 404"},
      {"ağ yok", "abc", std::nullopt, true, true,
       "hash okunamadı (ağ) — Assetra kendi yoluna bırakıldı"},
  };
  for (const auto& c : cases) {
    // A port that refuses connections gives a network error, which opens the gate, where a 404
    // from a running server closes it.
    Ortam o(c.agYok ? std::optional<std::string>(
                          "http://127.0.0.1:" + std::to_string(testkit::HttpServer::RefusedPort()) +
                          "/paket/")
                    : std::nullopt);
    // Written directly, not through Yayinla, because the gate must see the raw text: "  ABC123
    // \r\n" has to match the manifest's "abc123" after trimming and without regard to case.
    if (c.sunucuHash) testkit::WriteFile(o.Kok() / "content/catalog.hash", *c.sunucuHash);
    std::optional<bool> gecti;
    std::optional<std::string> sebep;
    ShellRuntime::Calistir(PaketKatalog::HashKapisi(
        Manifest(c.manifestHash), [&](bool g, const std::optional<std::string>& s) {
          gecti = g;
          sebep = s;
        }));
    // The optional tells "not reported yet" apart from "reported false", so a closed gate also
    // ends the wait.
    ASSERT_TRUE(o.platform.RunUntilRealtime([&] { return gecti.has_value(); })) << c.ad;
    EXPECT_EQ(*gecti, c.gecer) << c.ad;
    EXPECT_EQ(sebep, c.sebep) << c.ad;
    // Only a confirmed match is remembered, trimmed but in the server's own spelling: "ABC123",
    // though the manifest says "abc123". The cases after that one expect nothing again, so an
    // earlier match must not show through.
    EXPECT_EQ(PaketKatalog::SonHash(),
              c.gecer && !c.sebep ? std::optional<std::string>("ABC123") : std::nullopt)
        << c.ad;
    // The request is looked at only where one can arrive: not on the refused port, and not for a
    // manifest without a usable hash.
    if (!c.agYok && !text::IsNullOrWhiteSpace(c.manifestHash)) {
      const auto istekler = o.server.requests("/paket/Android/p1/content/catalog.hash");
      ASSERT_EQ(istekler.size(), 1u) << c.ad;
      // A cache on the way could otherwise answer with the hash of an earlier publication, and the
      // comparison would be made against stale text.
      EXPECT_EQ(istekler[0].Header("Cache-Control"), "no-cache") << c.ad;
    }
  }
}

TEST(PaketKatalog, Guncelle) {
  struct Case {
    const char* ad;
    std::function<std::optional<std::string>(Ortam&)> hazirla;  // returns the manifest's hash
    // True when the catalog is known to be current, whether it was updated or already matched. It
    // is false where that could not be established, even if the app carries on with v1.
    bool sonuc;
    // Pieces of console lines. Where a message holds variable text, such as a network error, only
    // the fixed parts are listed.
    std::vector<std::pair<LogType, std::string>> satirlar;
    // The bar reaches BitisProgress only when a catalog was really replaced; an up-to-date catalog
    // and the failures leave it at BaslaProgress.
    float progress;
    std::string katalogSurumu;  // the catalog Assetra holds afterwards ("" = not started)
  } cases[] = {
      {"güncel",
       [](Ortam& o) {
         o.Gonder(kV1);
         return o.Yayinla(kV1);
       },
       true,
       {{LogType::Log, "[PaketKatalog] katalog zaten güncel (hash " +
                           content::CatalogHash(content::CatalogToJson(kV1)) + ")."}},
       PaketKatalog::BaslaProgress,
       "v1"},
      {"yeni katalog",
       [](Ortam& o) {
         o.Gonder(kV1);
         return o.Yayinla(kV2);
       },
       true,
       {{LogType::Log, "[PaketKatalog] 1 katalog güncellendi (hash " +
                           content::CatalogHash(content::CatalogToJson(kV2)) +
                           "); bundle'lar gerekince Assetra tarafından indirilecek."}},
       PaketKatalog::BitisProgress,
       "v2"},
      {"hash yok",
       [](Ortam& o) {
         // The app ships v1 and v2 is published, so the missing manifest hash is the one thing
         // that holds the update back.
         o.Gonder(kV1);
         o.Yayinla(kV2);
         return std::nullopt;
       },
       false,
       {{LogType::Error,
         "[PaketKatalog] içerik güncellemesi ATLANDI: manifest'te katalog hash'i yok"},
        {LogType::Log, "[Telemetri] katalog_hash — manifest'te katalog hash'i yok"}},
       PaketKatalog::BaslaProgress,
       ""},
      {"ağ yok",
       [](Ortam& o) {
         o.Gonder(kV1);
         return std::optional<std::string>("abc");
       },
       false,
       {{LogType::Log, "[PaketKatalog] hash okunamadı (ağ) — Assetra kendi yoluna bırakıldı"},
        {LogType::Log, "[PaketKatalog] katalog kontrolü yapılamadı: "},
        {LogType::Log, "ConnectionError 0"},
        {LogType::Log, " → yüklü/önbellekli katalogla devam."},
        {LogType::Log, "[Telemetri] katalog_guncelleme — kontrol: "}},
       PaketKatalog::BaslaProgress,
       "v1"},
      {"Assetra başlamıyor",
       [](Ortam& o) { return o.Yayinla(kV2); },
       false,
       {{LogType::Warning, "[PaketKatalog] Assetra başlatılamadı: settings file "},
        {LogType::Log, "[Telemetri] katalog_guncelleme — init: settings file "}},
       PaketKatalog::BaslaProgress,
       ""},
      {"yarım yayın",
       [](Ortam& o) {
         // Shipping v1 gives the app an old catalog to stay on when the update is refused.
         o.Gonder(kV1);
         const std::string hash = o.Yayinla(kV2);
         // The catalog was replaced after its hash file: the gate passes, Assetra refuses.
         testkit::WriteFile(o.Kok() / "content/catalog.json",
                            content::CatalogToJson({"zarnovel", "v3", {}}));
         // Still the hash of v2: it agrees with the hash file, but no longer with the catalog
         // beside it.
         return hash;
       },
       false,
       {{LogType::Error, "[PaketKatalog] katalog güncellenemedi: catalog 'zarnovel' from "},
        {LogType::Error, " → eski katalogla devam (içerik yerleşik kalır)."},
        {LogType::Log, "[Telemetri] katalog_guncelleme — update: catalog 'zarnovel'"}},
       PaketKatalog::BaslaProgress,
       "v1"},
  };
  for (const auto& c : cases) {
    // Taken from the case's name, so renaming that row would quietly point it at the working
    // server.
    const bool agYok = std::string(c.ad) == "ağ yok";
    Ortam o(agYok ? std::optional<std::string>(
                        "http://127.0.0.1:" + std::to_string(testkit::HttpServer::RefusedPort()) +
                        "/paket")
                  : std::nullopt);
    // Runs first because it publishes the files and yields the hash that goes into the manifest.
    const auto hash = c.hazirla(o);
    // A known start value, so the progress read below does not depend on the previous case.
    PatchScreen::SetProgress(0.3f);
    std::optional<bool> sonuc;
    ShellRuntime::Calistir(PaketKatalog::Guncelle(Manifest(hash), [&](bool ok) { sonuc = ok; }));
    ASSERT_TRUE(o.platform.RunUntilRealtime([&] { return sonuc.has_value(); })) << c.ad;
    EXPECT_EQ(*sonuc, c.sonuc) << c.ad;
    for (const auto& [tur, satir] : c.satirlar)
      EXPECT_TRUE(o.platform.console().Contains(tur, satir)) << c.ad << ": " << satir;
    EXPECT_FLOAT_EQ(PatchScreen::Progress(), c.progress) << c.ad;
    EXPECT_EQ(PatchScreen::Status(), "İçerik güncelleniyor…") << c.ad;
    auto* sistem = content::ContentSystem::TryCurrent();
    // An empty version covers both ways of not starting: the gate was closed, or the start itself
    // failed.
    if (c.katalogSurumu.empty()) {
      EXPECT_TRUE(!sistem || !sistem->initialized()) << c.ad << ": Assetra is left alone";
    } else {
      ASSERT_TRUE(sistem && sistem->initialized()) << c.ad;
      EXPECT_EQ(sistem->ResourceLocators().at(0)->catalog().version, c.katalogSurumu) << c.ad;
    }
  }
}

// A base equal to the default, with or without a final slash, needs no hook. Kuruldu is true all
// the same, so it says that Kur has run, not that a hook exists.
TEST(PaketAdres, PointsTheDefaultBaseAtTheConfiguredOne) {
  struct Case {
    std::string base;
    bool kurulur;
  } cases[] = {
      {"", false},
      {kVarsayilan, false},
      {kVarsayilan + "/", false},
      {"http://127.0.0.1:9/test-paket/", true},
      {"http://127.0.0.1:9/test-paket", true},
  };
  for (const auto& c : cases) {
    testkit::TestPlatform platform;
    testkit::WriteFile(platform.folders().resources / "AppConfig.json",
                       nlohmann::json{{"paketBaseUrl", c.base}}.dump());
    // The config has to be on disk by now, because the hook is chosen from the base written there.
    PaketAdres::Kur();
    EXPECT_TRUE(PaketAdres::Kuruldu()) << c.base;
    auto& sistem = content::ContentSystem::Current();
    EXPECT_EQ(static_cast<bool>(sistem.addressHook()), c.kurulur) << c.base;

    content::Location uzak;
    // The default base is cut off and "/Android/kart.bundle" is put behind the configured base. A
    // final slash in the config must not lead to a double one.
    uzak.internalId = kVarsayilan + "/Android/kart.bundle";
    uzak.remote = true;
    content::Location uygulamada;
    uygulamada.internalId = "bundles/menu.bundle";
    EXPECT_EQ(sistem.AddressOf(uzak),
              c.kurulur ? "http://127.0.0.1:9/test-paket/Android/kart.bundle" : uzak.internalId)
        << c.base;
    EXPECT_EQ(sistem.AddressOf(uygulamada), "bundles/menu.bundle") << c.base;
  }
}

TEST(PaketAdres, InstallsOnceAfterTheHookThatWasThere) {
  testkit::TestPlatform platform;
  testkit::WriteFile(platform.folders().resources / "AppConfig.json",
                     R"({"paketBaseUrl":"http://test/paket"})");
  auto& sistem = content::ContentSystem::Current();
  int oncekiCagri = 0;
  sistem.SetAddressHook([&](const content::Location& l) {
    ++oncekiCagri;
    return l.internalId == "eski" ? kVarsayilan + "/yeni" : l.internalId;
  });
  PaketAdres::Kur();
  PaketAdres::Kur();
  content::Location l;
  l.internalId = "eski";
  EXPECT_EQ(sistem.AddressOf(l), "http://test/paket/yeni")
      << "the previous hook's answer is rewritten";
  EXPECT_EQ(oncekiCagri, 1) << "a second Kur installs nothing more";

  // The base is matched as a plain prefix, with no slash required after it.
  EXPECT_EQ(PaketAdres::Cevir(kVarsayilan + "x", "T"), "Tx");
  EXPECT_EQ(PaketAdres::Cevir("HTTPS://CDN.ZARNOVEL.EXAMPLE/paket/x", "T"),
            "HTTPS://CDN.ZARNOVEL.EXAMPLE/paket/x")
      << "the comparison is case-sensitive";
  EXPECT_EQ(PaketAdres::Cevir("", "T"), "");
}

}  // namespace
}  // namespace zarnovel::core
