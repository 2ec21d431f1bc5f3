/*
 * Publishes small game builds into temporary trees and checks what lands on disk, what is refused,
 * and that a refusal or dry run leaves the tree as it was. Simple publishes go through
 * PackFixture::PublishVersion; tests that change the build or an option first call MakeBuild, fill
 * PublishOptions and call Publish themselves. The results are read back with the core manifest,
 * notice and signature classes, the catalog parser and VerifyTree, using the public half of the
 * fixture's key. Tests that compare before and after take their snapshot ahead of the second
 * publish, since that one may replace the manifest. The key file tests at the end need only a
 * temporary folder.
 */
#include "pack/publisher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <regex>
#include <set>

#include "core/package/paket_imza.hpp"
#include "core/package/paket_manifest.hpp"
#include "pack/tree_layout.hpp"
#include "pack/verifier.hpp"
#include "pack_fixture.hpp"
#include "platform/content/catalog_format.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::pack::testing {
namespace {
namespace fs = std::filesystem;

// Every file under a folder, relative to it.
std::vector<std::string> FilesUnder(const fs::path& root) {
  std::vector<std::string> files;
  // A tree that was never written gives an empty list; without this check the iterator below would
  // throw on the missing folder.
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path().lexically_relative(root).generic_string());
  // Directory iteration has no fixed order, so the list is sorted to let two snapshots, or a
  // snapshot and a literal list, be compared with ==.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Publisher, ManifestIsWhatTheShellReadsAndSignedOverItsExactBytes) {
  PackFixture pack;
  const auto result = pack.PublishVersion("p1-2026.12.1");
  // The bytes are kept exactly as read, because the signature covers them as they are: parsing and
  // writing the JSON again could change the spacing and break the check.
  const auto bytes = *platform::ReadFile(pack.Gen() / "manifest.json");
  const auto sig = *platform::ReadFile(pack.Gen() / "manifest.sig");
  std::optional<std::string> kod;
  EXPECT_TRUE(core::PaketImza::VerifyWithKey(pack.key.PublicKeyBase64(), bytes, sig, kod))
      << kod.value_or("");

  std::string hata;
  const auto m = core::PaketManifest::Parse(bytes, hata);
  ASSERT_TRUE(m) << hata;
  EXPECT_EQ(m->schema, 1);
  EXPECT_EQ(m->shellBuild, 1);
  EXPECT_EQ(m->version, "p1-2026.12.1");
  EXPECT_EQ(m->platform, "android");
  // regex_match must cover the whole string, so a fraction of a second or an offset in place of
  // the Z fails; 2026-12-01T08:30:00Z passes.
  EXPECT_TRUE(std::regex_match(*m->createdAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_TRUE(m->HotKodVar("android"));
  EXPECT_FALSE(m->HotKodVar("ios"));
  EXPECT_EQ(m->catalog->path, "content/catalog.json");
  EXPECT_EQ(m->catalog->hash, result.catalogHash);
  // The catalog's hash stands in two places, the manifest and catalog.hash; both are held against
  // the value Publish returned, so they cannot disagree with each other.
  EXPECT_TRUE(platform::content::SameHash(*platform::ReadFile(pack.Gen() / "content/catalog.hash"),
                                          result.catalogHash));

  // Every listed file is in the tree with the listed size; code under hot/<version>/.
  std::size_t code = 0;
  for (const auto& f : *m->files) {
    const fs::path file = pack.Gen() / *f.path;
    ASSERT_TRUE(fs::exists(file)) << *f.path;
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(file)), f.size) << *f.path;
    if (f.path->starts_with("hot/")) {
      EXPECT_TRUE(f.path->starts_with("hot/p1-2026.12.1/")) << *f.path;
      ++code;
    }
  }
  // Three files of code: the game module, the one metadata module under aot/, and list.txt, which
  // is itself listed in the manifest.
  EXPECT_EQ(code, 3u);
}

TEST(Publisher, CatalogPointsAtTheBundlesUnderTheDefaultPackageAddress) {
  PackFixture pack;
  pack.PublishVersion("p1-1");
  const auto catalog =
      platform::content::ParseCatalog(*platform::ReadFile(pack.Gen() / "content/catalog.json"));
  EXPECT_EQ(catalog.id, "zarnovel");
  ASSERT_EQ(catalog.bundles.size(), 2u);
  const std::string base = "https://cdn.zarnovel.example/paket/Android/p1/";
  for (const auto& b : catalog.bundles) {
    ASSERT_TRUE(b.location.starts_with(base)) << b.location;
    // Cutting off the base turns the bundle's address into a path below the generation folder. The
    // assertion above has to stop the test first, since a location without that prefix would be
    // cut at the wrong place or make substr throw.
    const fs::path file = pack.Gen() / b.location.substr(base.size());
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(file)), b.size);
    // The build has no content.json here, so this is the key a bundle gets when nothing names one.
    EXPECT_EQ(b.keys, std::vector<std::string>{"icerik"});
    // Named after the content, so a changed bundle never reuses an address.
    EXPECT_NE(file.filename().string().find(b.sha256.substr(0, 16)), std::string::npos);
  }
}

TEST(Publisher, ANewerVersionKeepsTheFilesOfEarlierOnes) {
  PackFixture pack;
  pack.PublishVersion("p1-1", "a");
  // The old module and the parsed old manifest are both read now, because the publish of p1-2
  // replaces manifest.json and with it the list of what p1-1 needs.
  const auto oldGame = *platform::ReadFile(pack.Gen() / "hot/p1-1/Zarnovel.Game.dll.bytes");
  const auto oldManifest = pack.Manifest();
  pack.PublishVersion("p1-2", "b");

  EXPECT_EQ(*platform::ReadFile(pack.Gen() / "hot/p1-1/Zarnovel.Game.dll.bytes"), oldGame);
  // A client still holding the p1-1 manifest may ask for any path in it, so the paths are taken
  // from that manifest and not from the new one.
  for (const auto& f : oldManifest["files"]) {
    const std::string path = f["path"];
    if (path == "content/catalog.json") continue;  // the one file that is replaced
    EXPECT_TRUE(fs::exists(pack.Gen() / path)) << path;
  }
  EXPECT_EQ(pack.Manifest()["version"], "p1-2");
  const auto report = VerifyTree(pack.tree(), pack.key.PublicKeyBase64());
  EXPECT_TRUE(report.Ok());
}

TEST(Publisher, APublishedVersionIsNeverChanged) {
  PackFixture pack;
  pack.PublishVersion("p1-1", "a");
  // The same build again is fine (a publish that stopped half way is run again).
  EXPECT_NO_THROW(pack.PublishVersion("p1-1", "a"));
  const auto before = *platform::ReadFile(pack.Gen() / "hot/p1-1/Zarnovel.Game.dll.bytes");
  const auto manifestBefore = *platform::ReadFile(pack.Gen() / "manifest.json");
  // The same version with flavour b has different files, so it must be refused; the module and the
  // manifest are then compared byte by byte with the copies taken before.
  EXPECT_THROW(pack.PublishVersion("p1-1", "b"), PackError);
  EXPECT_EQ(*platform::ReadFile(pack.Gen() / "hot/p1-1/Zarnovel.Game.dll.bytes"), before);
  EXPECT_EQ(*platform::ReadFile(pack.Gen() / "manifest.json"), manifestBefore);

  // The same code with other content is refused as well, and writes nothing:
  // a bundle changed, one added, one gone.
  const auto files = FilesUnder(pack.tree());
  // Each row edits a build whose code equals the published one, so that only the content can cause
  // the refusal. The last field is how the reason in brackets begins.
  const struct {
    const char* name;
    std::function<void(const fs::path&)> change;
    const char* says;
  } changes[] = {
      {"changed", [](const fs::path& b) { testkit::WriteFile(b / "content/menu.bin", "menu b"); },
       "bundle menu from "},
      {"added", [](const fs::path& b) { testkit::WriteFile(b / "content/new.bin", "new"); },
       "bundle new is new"},
      {"gone", [](const fs::path& b) { fs::remove(b / "content/menu.bin"); },
       "bundle menu is gone"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    PublishOptions options;
    // Each row gets its own folder, such as build-changed or build-gone, so one row's edit does
    // not carry over into the next.
    options.build = pack.MakeBuild(std::string("build-") + c.name, "a");
    c.change(options.build);
    options.version = "p1-1";
    options.out = pack.tree();
    // EXPECT_THROW would not show the message, and the message has to say which bundle differs.
    // For the row "gone" the text looked for is "version p1-1 already published with other content
    // (bundle menu is gone".
    try {
      Publish(options, pack.key);
      ADD_FAILURE() << "accepted";
    } catch (const PackError& e) {
      EXPECT_NE(std::string(e.what()).find("version p1-1 already published with other content (" +
                                           std::string(c.says)),
                std::string::npos)
          << e.what();
    }
    // The list of names shows a file added or removed, while the manifest's bytes show whether it
    // was signed again; the two checks together cover what a half-done refusal could leave.
    EXPECT_EQ(FilesUnder(pack.tree()), files);
    EXPECT_EQ(*platform::ReadFile(pack.Gen() / "manifest.json"), manifestBefore);
  }
}

TEST(Publisher, ContentOnlyPackageCarriesNoCode) {
  PackFixture pack;
  pack.PublishVersion("p1-content", "a", /*noCode=*/true);
  std::string hata;
  const auto m =
      core::PaketManifest::Parse(*platform::ReadFile(pack.Gen() / "manifest.json"), hata);
  ASSERT_TRUE(m) << hata;
  // Without code the manifest must not claim any for Android, list no path under hot/ and leave no
  // hot folder behind, yet the tree still has to pass verification.
  EXPECT_FALSE(m->HotKodVar("android"));
  for (const auto& f : *m->files) EXPECT_FALSE(f.path->starts_with("hot/")) << *f.path;
  EXPECT_FALSE(fs::exists(pack.Gen() / "hot"));
  EXPECT_TRUE(VerifyTree(pack.tree(), pack.key.PublicKeyBase64()).Ok());
}

TEST(Publisher, RefusesWhatTheShellCouldNotUse) {
  struct Case {
    const char* name;
    std::string version;
    std::function<void(const fs::path& build)> change;
  };
  // The first three rows have a good build and a bad version; the others have a good version and a
  // build spoilt by one change. Keeping to one fault in each row shows which rule caused the
  // refusal.
  const std::vector<Case> cases = {
      {"other generation", "p2-1", {}},
      {"no text after the generation", "p1-", {}},
      {"blank in the version", "p1-a b", {}},
      {"no code module", "p1-1",
       [](const fs::path& b) { fs::remove(b / "Zarnovel.Game.dll.bytes"); }},
      {"no list.txt", "p1-1", [](const fs::path& b) { fs::remove(b / "list.txt"); }},
      {"list.txt names a missing module", "p1-1",
       [](const fs::path& b) { fs::remove(b / "aot/Zarnovel.Meta.dll.bytes"); }},
      {"file name a URL cannot carry", "p1-1",
       [](const fs::path& b) { testkit::WriteFile(b / "content/a b.bin", "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row starts with no tree, so a manifest found afterwards could only
    // come from the publish that should have been refused.
    PackFixture pack;
    PublishOptions options;
    options.build = pack.MakeBuild("build", "a");
    // Rows with {} hold an empty std::function, which tests as false; calling it would throw
    // std::bad_function_call.
    if (c.change) c.change(options.build);
    options.version = c.version;
    options.out = pack.tree();
    EXPECT_THROW(Publish(options, pack.key), PackError);
    EXPECT_FALSE(fs::exists(pack.Gen() / "manifest.json"));
  }
}

TEST(Publisher, NoticeIsSignedAndReadable) {
  PackFixture pack;
  NoticeOptions options;
  options.out = pack.tree();
  options.minKabuk = 2;
  // A minimum of 2 is above the current shell build, 1 in the manifest, and is refused unless
  // lockOut is set, as the notice test further down shows.
  options.lockOut = true;
  options.storeUrl = "https://play.example/zarnovel";
  PublishNotice(options, pack.key);
  // The notice lies in Android/, one level above the p1 generation folder, and has a signature
  // file of its own made with the same key.
  const auto json = *platform::ReadFile(pack.tree() / "Android/zorunlu.json");
  const auto sig = *platform::ReadFile(pack.tree() / "Android/zorunlu.sig");
  std::optional<std::string> kod;
  EXPECT_TRUE(core::PaketImza::VerifyWithKey(pack.key.PublicKeyBase64(), json, sig, kod));
  std::string hata;
  const auto notice = core::PaketZorunlu::Parse(json, hata);
  ASSERT_TRUE(notice) << hata;
  EXPECT_EQ(notice->minKabuk, 2);
  EXPECT_EQ(notice->storeUrl, "https://play.example/zarnovel");
  EXPECT_EQ(notice->schema, 1);
}

TEST(Publisher, FilesThatAreNotPartOfTheBuildAreNeverPacked) {
  PackFixture pack;
  PublishOptions options;
  options.build = pack.MakeBuild("build", "a");
  for (const char* junk :
       {"Zarnovel.Game.dll.bytes~", ".list.txt.swp", ".DS_Store", "content/.DS_Store",
        "content/ortak.bin~", ".git/config", "aot/#Zarnovel.Meta.dll.bytes#"})
    testkit::WriteFile(options.build / junk, "not part of the build");
  // The output tree inside the build folder, already holding a publish.
  options.out = options.build / "tree";
  options.version = "p1-1";
  // This first publish puts real files under build/tree, so the second one has to leave its own
  // earlier output out of the build. The skipped list is therefore taken from the second run.
  Publish(options, pack.key);
  options.version = "p1-2";
  const auto result = Publish(options, pack.key);

  std::set<std::string> skipped;
  for (const auto& s : result.skipped) skipped.insert(s.path);
  // A skipped folder is reported once, with a slash at its end, and not file by file: .git/config
  // was written above, but .git/ is what appears here.
  for (const char* junk :
       {"Zarnovel.Game.dll.bytes~", ".list.txt.swp", ".DS_Store", "content/.DS_Store",
        "content/ortak.bin~", ".git/", "aot/#Zarnovel.Meta.dll.bytes#", "tree/"})
    EXPECT_TRUE(skipped.contains(junk)) << junk;
  const auto gen = options.out / "Android/p1";
  EXPECT_EQ(FilesUnder(gen / "hot/p1-2"),
            (std::vector<std::string>{"Zarnovel.Game.dll.bytes", "aot/Zarnovel.Meta.dll.bytes",
                                      "list.txt"}));
  const auto catalog = *platform::ReadFile(gen / "content/catalog.json");
  // Still two bundles: the backup and the .DS_Store written into content/ have not become bundles
  // of their own.
  EXPECT_EQ(platform::content::ParseCatalog(catalog).bundles.size(), 2u);
  EXPECT_TRUE(VerifyTree(options.out, pack.key.PublicKeyBase64()).Ok());

  // The build folder itself as the tree would publish the tree into itself.
  options.out = options.build;
  EXPECT_THROW(Publish(options, pack.key), PackError);
}

TEST(Publisher, ContentJsonNamesTheBundlesAndABadOneWritesNothing) {
  struct Case {
    const char* name;
    std::string json;
    bool ok;
  };
  // Only the first row is valid. Each other row breaks one rule of content.json, and the refusal
  // has to come before anything is written.
  const std::vector<Case> cases = {
      {"two bundles, one depending on the other",
       R"({"id":"oyun","bundles":[{"name":"ortak","file":"ortak.bin"},
           {"name":"menu","file":"menu.bin","keys":["menu"],"dependencies":["ortak"]}]})",
       true},
      {"unknown dependency",
       R"({"bundles":[{"name":"menu","file":"menu.bin","dependencies":["yok"]}]})", false},
      {"a file named twice",
       R"({"bundles":[{"name":"a","file":"menu.bin"},{"name":"b","file":"menu.bin"}]})", false},
      {"a name given twice",
       R"({"bundles":[{"name":"a","file":"menu.bin"},{"name":"a","file":"ortak.bin"}]})", false},
      {"an id the catalog cannot carry", R"({"id":"o yun","bundles":[]})", false},
      {"a file that is not part of a build", R"({"bundles":[{"name":"a","file":"menu.bin~"}]})",
       false},
      {"no such file", R"({"bundles":[{"name":"a","file":"yok.bin"}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackFixture pack;
    PublishOptions options;
    options.build = pack.MakeBuild("build", "a");
    // The backup file really exists in each case, so the row that names menu.bin~ is refused for
    // the kind of file it is and not because the file is absent.
    testkit::WriteFile(options.build / "content/menu.bin~", "backup");
    testkit::WriteFile(options.build / "content/extra.bin", "not named");
    testkit::WriteFile(options.build / "content/content.json", c.json);
    options.out = pack.tree();
    options.version = "p1-1";
    if (!c.ok) {
      EXPECT_THROW(Publish(options, pack.key), PackError);
      // Stricter than looking for a manifest: not even the tree's folder may have been created.
      EXPECT_FALSE(fs::exists(pack.tree()));
      continue;
    }
    const auto result = Publish(options, pack.key);
    const auto catalog =
        platform::content::ParseCatalog(*platform::ReadFile(pack.Gen() / "content/catalog.json"));
    EXPECT_EQ(catalog.id, "oyun");
    ASSERT_EQ(catalog.bundles.size(), 2u);
    // The first bundle, ortak, gives no keys and gets the default one. The second is menu, so the
    // catalog is not sorted by name.
    EXPECT_EQ(catalog.bundles[0].keys, std::vector<std::string>{"icerik"});
    EXPECT_EQ(catalog.bundles[1].dependencies, std::vector<std::string>{"ortak"});
    std::set<std::string> skipped;
    // Path and reason are joined into one string so that a single lookup checks both, and a right
    // path with a wrong reason fails.
    for (const auto& f : result.skipped) skipped.insert(f.path + " " + f.reason);
    EXPECT_TRUE(skipped.contains("content/extra.bin not named by content.json"));
    EXPECT_TRUE(skipped.contains("content/menu.bin~ an editor's backup"));
  }
}

TEST(Publisher, ADryRunListsWhatItWouldWriteAndWritesNothing) {
  PackFixture pack;
  PublishOptions options;
  options.build = pack.MakeBuild("build", "a");
  options.out = pack.tree();
  options.version = "p1-1";
  options.dryRun = true;
  auto result = Publish(options, pack.key);
  EXPECT_FALSE(fs::exists(pack.tree()));
  std::vector<std::string> paths;
  for (const auto& f : result.files) {
    paths.push_back(f.path);
    EXPECT_EQ(f.state, PlannedFile::State::New) << f.path;
  }
  // Nine files: three of code, two bundles, catalog.json, catalog.hash, manifest.json and
  // manifest.sig.
  ASSERT_EQ(paths.size(), 9u);
  // The manifest and its signature come last in the plan, after the files the manifest lists.
  EXPECT_EQ(paths.back(), "manifest.sig");
  EXPECT_EQ(paths[paths.size() - 2], "manifest.json");

  // Over a published tree: the same build changes nothing but the manifest.
  options.dryRun = false;
  Publish(options, pack.key);
  const auto before = FilesUnder(pack.tree());
  const auto manifest = *platform::ReadFile(pack.Gen() / "manifest.json");
  options.dryRun = true;
  result = Publish(options, pack.key);
  for (const auto& f : result.files) {
    // The manifest carries the time of signing: replaced, unless within the same second.
    if (f.path.starts_with("manifest."))
      EXPECT_NE(f.state, PlannedFile::State::New) << f.path;
    else
      EXPECT_EQ(f.state, PlannedFile::State::Unchanged) << f.path;
  }
  // The plan may call the manifest replaced, but the dry run must not have written it: the names
  // and the manifest's bytes are the same as before.
  EXPECT_EQ(FilesUnder(pack.tree()), before);
  EXPECT_EQ(*platform::ReadFile(pack.Gen() / "manifest.json"), manifest);
}

TEST(Publisher, AVersionBelowTheNewestNeedsRollback) {
  PackFixture pack;
  pack.PublishVersion("p1-10", "a");
  pack.PublishVersion("p1-10", "a");  // the same again is fine
  // Numbers in a version count by value. Compared as plain text, p1-9 would sort after p1-10 and
  // be accepted here.
  EXPECT_THROW(pack.PublishVersion("p1-9", "b"), PackError);
  EXPECT_EQ(pack.Manifest()["version"], "p1-10");
  // PublishVersion has no parameter for rollback, so the options are filled in by hand.
  PublishOptions options;
  options.build = pack.MakeBuild("build-old", "b");
  options.out = pack.tree();
  options.version = "p1-9";
  options.rollback = true;
  const auto result = Publish(options, pack.key);
  EXPECT_EQ(result.replaced, "p1-10");
  EXPECT_EQ(pack.Manifest()["version"], "p1-9");
  // The newest folder still counts: p1-9.5 sorts below p1-10 too.
  EXPECT_THROW(pack.PublishVersion("p1-9.5", "c"), PackError);
  // After the rollback the manifest names p1-9, but p1-11 is above p1-10 as well, so it needs no
  // rollback.
  EXPECT_NO_THROW(pack.PublishVersion("p1-11", "d"));
}

TEST(Publisher, AnInterruptedPublishLeavesNoTemporaryFileAndTheOldManifest) {
  // Interrupted at each point where files are read: before the first, inside
  // the copies, between code and bundles, just before the manifest.
  for (int after : {0, 1, 3, 5, 7}) {
    SCOPED_TRACE(after);
    PackFixture pack;
    pack.PublishVersion("p1-1", "a");
    const auto manifest = *platform::ReadFile(pack.Gen() / "manifest.json");
    PublishOptions options;
    options.build = pack.MakeBuild("build-2", "b");
    options.out = pack.tree();
    options.version = "p1-2";
    // With a single job the files are handled one after another, so a given count of stop calls
    // falls at the same point on each run.
    options.jobs = 1;
    std::atomic<int> asked{0};
    // fetch_add returns the count before adding, so `after` calls answer false and each later one
    // true: with 3, the first three calls let the publish go on and the fourth stops it. With 0
    // the first call already stops it.
    options.stop = [&] { return asked.fetch_add(1) >= after; };
    const auto files = FilesUnder(pack.tree());
    EXPECT_THROW(Publish(options, pack.key), Interrupted);
    EXPECT_EQ(*platform::ReadFile(pack.Gen() / "manifest.json"), manifest);
    // Nothing of p1-2 stays: it would count as published.
    EXPECT_EQ(FilesUnder(pack.tree()), files);
    EXPECT_FALSE(fs::exists(pack.Gen() / "hot/p1-2"));
    EXPECT_TRUE(VerifyTree(pack.tree(), pack.key.PublicKeyBase64()).Ok());
  }
}

TEST(Publisher, ANoticeIsCheckedBeforeItIsWritten) {
  struct Case {
    const char* name;
    int minKabuk;
    bool lockOut;
    std::optional<std::string> storeUrl;
    bool written;
  };
  // The current shell build is 1, so a minimum of 1 needs no lockOut and 2 does. The row with -1
  // sets lockOut, which shows that the flag does not excuse a minimum below zero.
  const Case cases[] = {
      {"the current build may run", 1, false, "https://store.example/z", true},
      {"below zero", -1, true, std::nullopt, false},
      {"locks out the current build", 2, false, std::nullopt, false},
      {"locks out the current build on purpose", 2, true, std::nullopt, true},
      {"store page that is no address", 1, false, "store.example/z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackFixture pack;
    NoticeOptions options;
    options.out = pack.tree();
    options.minKabuk = c.minKabuk;
    options.lockOut = c.lockOut;
    options.storeUrl = c.storeUrl;
    if (c.written) {
      // The dry run goes first, while the tree does not exist yet, so anything it wrote would
      // show. The real write then uses the same options.
      options.dryRun = true;
      const auto planned = PublishNotice(options, pack.key);
      EXPECT_FALSE(fs::exists(pack.tree()));
      options.dryRun = false;
      const auto written = PublishNotice(options, pack.key);
      EXPECT_NE(planned.json.find("\"minKabuk\": " + std::to_string(c.minKabuk)),
                std::string::npos);
      EXPECT_EQ(*platform::ReadFile(pack.tree() / "Android/zorunlu.json"), written.json);
    } else {
      EXPECT_THROW(PublishNotice(options, pack.key), PackError);
      EXPECT_FALSE(fs::exists(pack.tree()));
    }
  }
}

TEST(SigningKeyFiles, AKeyOthersCanReadIsRefusedUnlessItIsTheDevelopmentKey) {
  testkit::TempDir dir;
  SigningKey::Generate().WriteKeyPair(dir.path());
  const fs::path pem = dir.path() / "private.pem";
  // Each mode lets someone besides the owner read: 0640 the group alone, 0604 others alone, 0644
  // both, and 0660 lets the group write as well.
  for (const auto mode : {0644, 0640, 0604, 0660}) {
    // The trace prints the mode in decimal, so a failure at 0644 shows as 420.
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(pem.c_str(), static_cast<mode_t>(mode)), 0);
    try {
      SigningKey::Load(pem);
      ADD_FAILURE() << "loaded";
    } catch (const PackError& e) {
      // The error has to give the full command that repairs the mode, path included, so that it
      // can be pasted into a shell.
      EXPECT_NE(std::string(e.what()).find("chmod 600 " + pem.string()), std::string::npos)
          << e.what();
    }
  }
  // Read-only for the owner is accepted too, so the rule concerns the access of group and others
  // and does not ask for exactly 0600.
  ASSERT_EQ(::chmod(pem.c_str(), 0400), 0);
  EXPECT_FALSE(SigningKey::Load(pem).IsDevelopmentKey());

  // The development key's private half is public anyway: any mode is taken.
  const fs::path dev = dir.path() / "dev.pem";
  // A copy is used so that chmod does not alter the key in the source tree. It also has another
  // name and folder, so the key has to be recognised without its usual path.
  fs::copy_file(fs::path(ZARNOVEL_SOURCE_DIR) / "keys/dev/private.pem", dev);
  ASSERT_EQ(::chmod(dev.c_str(), 0644), 0);
  EXPECT_TRUE(SigningKey::Load(dev).IsDevelopmentKey());
}

TEST(SigningKeyFiles, APublicKeyArgumentIsTheTextOrTheFileKeygenWrote) {
  testkit::TempDir dir;
  const auto key = SigningKey::Generate();
  key.WriteKeyPair(dir.path());
  // The file ends in a newline and PublicKeyBase64 does not, so reading the key from a file has to
  // drop it for the two to be equal.
  EXPECT_EQ(PublicKeyArgument((dir.path() / "public.b64").string()), key.PublicKeyBase64());
  EXPECT_EQ(PublicKeyArgument(key.PublicKeyBase64()), key.PublicKeyBase64());
}

TEST(SigningKeyFiles, PrivateKeyIsOwnerOnlyAndNeverReplaced) {
  testkit::TempDir dir;
  const auto key = SigningKey::Generate();
  key.WriteKeyPair(dir.path());
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "private.pem").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*platform::ReadFile(dir.path() / "public.b64"), key.PublicKeyBase64() + "\n");
  EXPECT_EQ(key.PublicKeyBase64().size(), 44u);
  // A second, different key aimed at the same folder is refused. Loading private.pem afterwards
  // and finding the first key's public half proves that the refused write left the file alone.
  EXPECT_THROW(SigningKey::Generate().WriteKeyPair(dir.path()), PackError);
  const auto loaded = SigningKey::Load(dir.path() / "private.pem");
  EXPECT_EQ(loaded.PublicKeyBase64(), key.PublicKeyBase64());
}

// Derives the public half from the private file and compares it with the public.b64 stored beside
// it, so replacing only one of the two files fails here.
TEST(SigningKeyFiles, DevelopmentKeyMatchesThePublicKeyBuildsTrust) {
  const fs::path dev = fs::path(ZARNOVEL_SOURCE_DIR) / "keys/dev";
  const auto key = SigningKey::Load(dev / "private.pem");
  std::string expected = *platform::ReadFile(dev / "public.b64");
  // Line ends are stripped in either style, \n or \r\n. The test for empty comes first because
  // back() on an empty string is undefined.
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) {
    expected.pop_back();
  }
  EXPECT_EQ(key.PublicKeyBase64(), expected);
}

}  // namespace
}  // namespace zarnovel::pack::testing
