// The update road with real processes: zarnovel-host over a persistent data
// folder, packages published by zarnovel-pack, served by nginx.
#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "e2e_fixture.hpp"
#include "pack/answer_code.hpp"
#include "pack/signing_key.hpp"
#include "platform/digest.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds its own copy of the text, so the predicate does not depend on the caller's string.
auto OutputHas(std::string part) {
  return [part](const HostRun& run) { return run.Has(part); };
}

// The warning is looked up with rfind at position 0, which matches only at the very start of the
// output; any line printed before it fails the test.
TEST_F(E2eTest, WithoutAServerTheEmbeddedBuildStarts) {
  ServeNothing();
  const auto run = RunHost(OutputHas("[Telemetri] gomulu_ok — hic_uzak"));
  // This build trusts the development key, and says so before anything else.
  EXPECT_EQ(run.output.rfind("[PaketImza] UYARI: bu yapı geliştirme anahtarına güveniyor", 0), 0u)
      << run.output;
  EXPECT_TRUE(run.Has("[Paket] uzak paket yok (")) << run.output;
  EXPECT_TRUE(run.Has("[Zarnovel.Game] başladı")) << run.output;
  EXPECT_EQ(InstalledVersion(), "");
}

// The run ends on the heartbeat that reaches the sink, not on a line of output, so the way from
// the host through nginx to the API is covered too. The file count of exactly 1 shows that the
// package was not fetched twice.
TEST_F(E2eTest, ANewerPackageIsInstalledStartedAndReportsIn) {
  Publish("p1-e2e.2");
  Serve();
  const auto run =
      RunHost([&](const HostRun&) { return ApiReceived("olay heartbeat surum=p1-e2e.2"); });
  EXPECT_TRUE(run.Has("[PaketKurulum] p1-e2e.2 kuruldu (")) << run.output;
  EXPECT_TRUE(run.Has("[GameLoader] başladı: Zarnovel.GameApp (hot)")) << run.output;
  EXPECT_TRUE(run.Has("[Zarnovel.Game] başladı: paket p1-e2e.2")) << run.output;
  EXPECT_TRUE(run.Has("[PaketSaglik] açılış başarılı — p1-e2e.2")) << run.output;
  EXPECT_EQ(InstalledVersion(), "p1-e2e.2");
  EXPECT_EQ(nginx->Requests("GET /paket/Android/p1/hot/p1-e2e.2/Zarnovel.Game.dll.bytes"), 1);
}

TEST_F(E2eTest, AnInstallKilledHalfWayResumesWithTheStagedFilesAndThePartOfTheCutOne) {
  // Four padding files of 1 MiB at 2 MiB/s give the kill a window.
  std::vector<std::pair<std::string, std::size_t>> pads;
  for (int i = 1; i <= 4; ++i) pads.push_back({"pad-" + std::to_string(i) + ".bin", 1 << 20});
  Publish("p1-e2e.3", "sample", pads);
  Serve("limit_rate 2m;");

  const fs::path staged = data / "paket/p1/staging/p1-e2e.3/hot/p1-e2e.3";
  {
    auto host = StartHost();
    ASSERT_TRUE(WaitUntil(
        [&] {
          std::error_code ec;
          // Killed in the middle of pad-3, with part of it on disk.
          return fs::file_size(staged / "pad-2.bin", ec) == (1u << 20) &&
                 fs::file_size(staged / "pad-3.bin", ec) >= (64u << 10);
        },
        30s))
        << host->Output();
    host->Signal(SIGKILL);
    host->Wait(5s);
    EXPECT_FALSE(host->Output().find("kuruldu") != std::string::npos) << host->Output();
  }
  EXPECT_EQ(InstalledVersion(), "");

  const auto run =
      RunHost([&](const HostRun&) { return ApiReceived("olay heartbeat surum=p1-e2e.3"); });
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      run.output, m, std::regex(R"(p1-e2e\.3 kuruldu \((\d+) dosya, (\d+) tanesi zaten)")))
      << run.output;
  EXPECT_EQ(m[1], "7");
  EXPECT_GE(std::stoi(m[2]), 5) << "the code files and pad-1, pad-2 were staged";
  EXPECT_EQ(InstalledVersion(), "p1-e2e.3");
  for (const char* file : {"Zarnovel.Game.dll.bytes", "pad-1.bin", "pad-2.bin", "pad-4.bin"}) {
    EXPECT_EQ(nginx->Requests(std::string("GET /paket/Android/p1/hot/p1-e2e.3/") + file), 1)
        << file;
  }
  // pad-3 went on from what the killed start had written: a range request, answered 206.
  EXPECT_EQ(nginx->Requests("GET /paket/Android/p1/hot/p1-e2e.3/pad-3.bin"), 2);
  EXPECT_EQ(nginx->Requests("/hot/p1-e2e.3/pad-3.bin HTTP/1.1\" 206"), 1);
}

// Four starts over one data folder: two crash in the package, the third gives it up for the
// embedded build, the fourth must still remember that decision.
TEST_F(E2eTest, APackageThatCrashesAtStartFallsBackToTheEmbeddedBuildForGood) {
  Publish("p1-crash", "broken_crash");
  Serve();
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    // The predicate never holds, so the run can end well only when the host dies by itself; a host
    // that survives is reported as a time-out.
    const auto run = RunHost([](const HostRun&) { return false; });
    EXPECT_TRUE(run.Crashed()) << run.output;
    EXPECT_TRUE(run.Has("[Zarnovel.Game] çöküyor")) << run.output;
    // The first start has no unfinished one before it. The second finds the first's and counts it
    // as 1 of 2.
    if (start == 2) {
      EXPECT_TRUE(run.Has("[Telemetri] onceki_yarim — 1/2")) << run.output;
    }
  }
  const auto third = RunHost(OutputHas("[Telemetri] gomulu_ok — kurtarma"));
  EXPECT_TRUE(third.Has("GÖMÜLÜ PAKETE DÖNÜLDÜ")) << third.output;
  EXPECT_TRUE(third.Has("[Zarnovel.Game] başladı")) << third.output;
  EXPECT_FALSE(third.Crashed());
  EXPECT_EQ(InstalledVersion(), "");

  // A later start sees the same manifest, refuses the blacklisted version and
  // never downloads it again.
  const auto fourth = RunHost(OutputHas("[Telemetri] gomulu_ok"));
  EXPECT_TRUE(fourth.Has("[Telemetri] kara_liste_atla — p1-crash")) << fourth.output;
  EXPECT_TRUE(fourth.Has("[Zarnovel.Game] başladı")) << fourth.output;
  // The log covers all four starts, so the single request is the first start's download; the
  // second crashed with the copy already on disk.
  EXPECT_EQ(nginx->Requests("GET /paket/Android/p1/hot/p1-crash/Zarnovel.Game.dll.bytes"), 1);
}

// The notice asks for at least 2 while the app's shell is p1, so the store screen must win. A
// newer package is published as well, to show that not one of its files is fetched in that state.
TEST_F(E2eTest, AMandatoryUpdateNoticeShowsTheStoreScreenAndStartsNoGame) {
  Publish("p1-e2e.5");
  Notice(2, "https://store.example/zarnovel");
  Serve();
  const auto run = RunHost(OutputHas("[Acilis] oyun açılmıyor"));
  EXPECT_TRUE(
      run.Has("[Acilis] oyun açılmıyor: minKabuk 2, bu APK kabuk p1 → mağaza "
              "https://store.example/zarnovel"))
      << run.output;
  EXPECT_TRUE(run.Has("Bu sürüm artık desteklenmiyor.")) << run.output;
  EXPECT_FALSE(run.Has("[Zarnovel.Game] başladı")) << run.output;
  EXPECT_EQ(nginx->Requests("/hot/p1-e2e.5/"), 0);
}

// Both manifests are well formed and differ from a good one only in the signature check. The start
// must refuse them before it asks for any package file and go on with the embedded build.
TEST_F(E2eTest, AManifestNotSignedAsPublishedIsRefusedAndTheStartGoesOn) {
  struct Case {
    const char* name;
    std::function<void(E2eTest&)> publish;
  };
  const std::vector<Case> cases = {
      {"signed by another key",
       [](E2eTest& t) {
         // The signature itself is correct here, but made with a freshly generated key in place of
         // the development key that the build trusts.
         const fs::path keys = t.dir.path() / "other-key";
         pack::SigningKey::Generate().WriteKeyPair(keys);
         t.Publish("p1-e2e.6", "sample", {}, keys / "private.pem");
       }},
      {"changed after signing",
       [](E2eTest& t) {
         t.Publish("p1-e2e.6");
         const fs::path manifest = t.Gen() / "manifest.json";
         // The signature file stays as Publish wrote it. The searched text is 11 characters long
         // and so is its replacement, so the JSON stays valid and keeps its length; a single digit
         // differs from what was signed.
         std::string json = *platform::ReadFile(manifest);
         json.replace(json.find("\"minApk\": 0"), 11, "\"minApk\": 1");
         platform::WriteFileAtomic(manifest, json);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither the tree nor the host's data may carry over from the case before, or a refusal could
    // come from old state.
    fs::remove_all(tree);
    fs::remove_all(data);
    c.publish(*this);
    Serve();
    const auto run = RunHost(OutputHas("[Telemetri] gomulu_ok"));
    EXPECT_TRUE(run.Has("[Telemetri] imza_gecersiz — matematik")) << run.output;
    EXPECT_TRUE(run.Has("[Paket] paket REDDEDİLDİ: imza doğrulanamadı")) << run.output;
    EXPECT_TRUE(run.Has("[Zarnovel.Game] başladı")) << run.output;
    EXPECT_EQ(nginx->Requests("/hot/p1-e2e.6/"), 0);
    EXPECT_EQ(InstalledVersion(), "");
    // Serve builds the new Nginx before the assignment drops the old one. Without this reset two
    // servers would run in the same folder with the same configuration and pid file.
    nginx.reset();
    api.reset();
  }
}

// Three starts share the data folder: one installs the package, one is led by typed keys to the
// recovery request, one applies it. Each key is typed only after the screen it belongs to has
// appeared in the output.
TEST_F(E2eTest, ARecoveryConfirmedInTheSupportScreenIsAppliedAtTheNextStart) {
  // A package is installed and running.
  Publish("p1-e2e.7");
  Serve();
  RunHost([&](const HostRun&) { return ApiReceived("olay heartbeat surum=p1-e2e.7"); });
  ASSERT_EQ(InstalledVersion(), "p1-e2e.7");

  // The next start stops on the store screen, whose support button opens the
  // support screen; the agent's answer code opens the recovery menu.
  Notice(2, "https://store.example/zarnovel");
  auto host = StartHost();
  // Searches the whole output since the start, so every text waited for below must be one that no
  // earlier screen has printed.
  auto shows = [&](const std::string& part) {
    return WaitUntil([&] { return host->Output().find(part) != std::string::npos; }, 20s);
  };
  ASSERT_TRUE(shows("[h] destek")) << host->Output();
  host->Type("h");
  ASSERT_TRUE(shows("Sistem kurtarma (kod)")) << host->Output();
  host->Type("5");
  ASSERT_TRUE(shows("Kurulum:  ")) << host->Output();
  std::smatch m;
  // The match results point into the searched string, so the page is kept in a variable that
  // outlives them; Output is not searched directly.
  const std::string page = host->Output();
  ASSERT_TRUE(
      std::regex_search(page, m, std::regex(R"(Cihaz kodu:  (\d{4})\nKurulum:  ([0-9a-f]{32}))")))
      << page;
  // Plays the support agent: the code is worked out from the secret that Serve gave the sink and
  // the two values shown on the screen, four digits and 32 hex digits.
  const std::string code = pack::AnswerCode(supportSecret, m[1].str(), m[2].str());
  host->Type("k" + code + "\n");
  host->Type("1");  // Doğrula
  ASSERT_TRUE(shows("Sistem kurtarma menüsü")) << host->Output();
  host->Type("4");  // Uygulama sürümüne dön
  ASSERT_TRUE(shows("Onaylıyorum")) << host->Output();
  host->Type("1");
  // No signal is sent: after the confirmation the host has to end by itself, and through a normal
  // exit.
  const auto status = host->Wait(20s);
  const std::string second = host->Output();
  ASSERT_TRUE(status) << "no controlled shutdown:\n" << second;
  EXPECT_TRUE(WIFEXITED(*status)) << second;
  EXPECT_TRUE(second.find("[Kurtarma] istek kaydedildi: embedded") != std::string::npos) << second;
  EXPECT_TRUE(ApiReceived("accepted"));

  // Applied at the next start: the package is blacklisted and gone, the
  // embedded build runs (the notice is withdrawn so the game may start).
  fs::remove(tree / "Android/zorunlu.json");
  fs::remove(tree / "Android/zorunlu.sig");
  const auto third = RunHost(OutputHas("[Telemetri] gomulu_ok"));
  EXPECT_TRUE(third.Has("[Kurtarma] istek uygulanıyor: embedded")) << third.output;
  EXPECT_TRUE(third.Has("[Zarnovel.Game] başladı")) << third.output;
  EXPECT_EQ(InstalledVersion(), "");
  // One request over all three starts: the package was removed from the data folder and yet not
  // downloaded again.
  EXPECT_EQ(nginx->Requests("GET /paket/Android/p1/hot/p1-e2e.7/Zarnovel.Game.dll.bytes"), 1);
}

}  // namespace
}  // namespace zarnovel::e2e

namespace zarnovel::e2e {
namespace {
namespace fs = std::filesystem;

// A host or CDN that moved: the manifest, its signature, the package files and
// the content (catalog, hash, bundle) all answer with a redirect to where the
// tree now lies.
TEST_F(E2eTest, BehindRedirectsTheUpdateAndItsContentStillArrive) {
  Publish("p1-e2e.8");
  // The extra locations win over the plain /paket/ one, since nginx prefers an exact match and
  // then a regular expression to a prefix. /moved/ serves the same tree, so only the address
  // changes. $1 carries the rest of the path into the new address.
  Serve("location /moved/ { alias " + tree.string() +
        "/; }\n"
        "    location = /paket/Android/p1/manifest.json "
        "{ return 301 /moved/Android/p1/manifest.json; }\n"
        "    location = /paket/Android/p1/manifest.sig "
        "{ return 302 /moved/Android/p1/manifest.sig; }\n"
        "    location ~ ^/paket/Android/p1/(hot/.*)$ { return 307 /moved/Android/p1/$1; }\n"
        "    location ~ ^/paket/Android/p1/(content/.*)$ { return 302 /moved/Android/p1/$1; }");
  const auto run =
      RunHost([&](const HostRun&) { return ApiReceived("olay heartbeat surum=p1-e2e.8"); });
  EXPECT_TRUE(run.Has("[PaketKurulum] p1-e2e.8 kuruldu (")) << run.output;
  EXPECT_TRUE(run.Has("[Zarnovel.Game] başladı: paket p1-e2e.8")) << run.output;
  EXPECT_EQ(InstalledVersion(), "p1-e2e.8");
  // In the access log the status follows the quoted request, as in HTTP/1.1" 301, so each kind of
  // redirect is shown to have been met at least once.
  for (const std::string status : {"301", "302", "307"})
    EXPECT_GE(nginx->Requests("HTTP/1.1\" " + status), 1) << status;
  EXPECT_EQ(nginx->Requests("GET /moved/Android/p1/manifest.json"), 1);
  EXPECT_EQ(nginx->Requests("GET /moved/Android/p1/hot/p1-e2e.8/Zarnovel.Game.dll.bytes"), 1);
  // With the status in the searched text, only a full answer counts. The bundle is searched by the
  // beginning of its name, as the rest is not fixed here.
  EXPECT_EQ(nginx->Requests("GET /moved/Android/p1/content/catalog.json HTTP/1.1\" 200"), 1);
  EXPECT_EQ(nginx->Requests("GET /moved/Android/p1/content/ortak-"), 1);  // the bundle
}

// Another publisher lists a code file whose name needs encoding in an address.
TEST_F(E2eTest, AFileNameThatNeedsEncodingIsFetchedAsItself) {
  const std::string version = "p1-e2e.9";
  Publish(version);
  // Left unencoded, "#" would end the path, "?" would begin a query and "%41" would be read as
  // "A".
  const std::string name = "ek dosya #1?x=%41.bytes";
  const std::string body(5000, 'e');
  const fs::path file = Gen() / "hot" / version / name;
  ASSERT_TRUE(platform::WriteFileAtomic(file, body));
  // Decoded "%41" would be this other file, which must never be asked for.
  ASSERT_TRUE(platform::WriteFileAtomic(Gen() / "hot" / version / "ek dosya #1?x=A.bytes", "x"));
  // The pack tool did not publish this file, so it is entered by hand with its path, hash and
  // size, and the signature made by Publish no longer fits the manifest.
  auto manifest = nlohmann::ordered_json::parse(*platform::ReadFile(Gen() / "manifest.json"));
  manifest["files"].push_back({{"path", "hot/" + version + "/" + name},
                               {"sha256", Sha256Hex(body)},
                               {"size", body.size()}});
  // The text is produced once and used for both the file and the signature, because the signature
  // covers the exact bytes.
  const std::string json = manifest.dump(2);
  ASSERT_TRUE(platform::WriteFileAtomic(Gen() / "manifest.json", json));
  ASSERT_TRUE(platform::WriteFileAtomic(Gen() / "manifest.sig",
                                        pack::SigningKey::Load(devKey).SignatureFileText(json)));
  Serve();
  const auto run =
      RunHost([&](const HostRun&) { return ApiReceived("olay heartbeat surum=" + version); });
  EXPECT_TRUE(run.Has("[PaketKurulum] " + version + " kuruldu (")) << run.output;
  EXPECT_EQ(InstalledVersion(), version);
  // On disk the file has its plain name; the encoding belongs to the address alone.
  EXPECT_EQ(platform::ReadFile(data / "paket/p1/active/hot" / version / name), body);
  // The log keeps the request as it was sent: a space is %20, "#" %23, "?" %3F, "=" %3D, and "%"
  // itself %25, so "%41" becomes "%2541". Encoding twice or not at all would give a count of 0.
  EXPECT_EQ(nginx->Requests("GET /paket/Android/p1/hot/" + version +
                            "/ek%20dosya%20%231%3Fx%3D%2541.bytes HTTP/1.1\" 200"),
            1);
}

}  // namespace
}  // namespace zarnovel::e2e

namespace zarnovel::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Under a busy disk an fsync takes hundreds of milliseconds. The start of an
// installed package saves its crash counter (durably, before the code loads)
// and the success mark clears it; neither may hold up a frame.
TEST_F(E2eTest, SlowFileSyncsNeverHoldUpAFrame) {
  Publish("p1-e2e.10");
  Serve();
  RunHost([&](const HostRun&) { return ApiReceived("olay heartbeat surum=p1-e2e.10"); });
  ASSERT_EQ(InstalledVersion(), "p1-e2e.10");

  // The next start, with every fsync of the host 400 ms slower.
  const auto [output, longestMs] = RunHostWithSlowSyncs("host-slow");
  EXPECT_NE(output.find("[PaketSaglik] uzak paket p1-e2e.10 açılıyor — deneme 1/2."),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("[PaketSaglik] açılış başarılı — p1-e2e.10"), std::string::npos) << output;
  // A frame that waited for one sync would take 400 ms at least.
  EXPECT_LT(longestMs, 200.0) << output;
}

}  // namespace
}  // namespace zarnovel::e2e
