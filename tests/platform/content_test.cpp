/*
 * Checks the content system from the text of its files up to downloads from a local HTTP server.
 * The format tests at the start need no server: they parse and write catalogs, settings and hash
 * files. For the rest the fixture prepares both ends, with Ship writing what the app is built with
 * and Publish what the server offers, while Remote and Local store a bundle's bytes and return the
 * matching catalog entry. Ship has to run before the system is initialized, because initializing
 * reads those files. Work that goes over the network is waited for in real time, and a second
 * start is played by another ContentSystem on the same folders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/http_server.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "platform/content/catalog_format.hpp"
#include "platform/content/content_system.hpp"
#include "platform/digest.hpp"
#include "platform/errors.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::platform::content {
namespace {

namespace fs = std::filesystem;

// Has the form of a digest, which is all that is needed: no test using these two gets as far as
// comparing them with data.
const std::string kShaA(64, 'a');
const std::string kShaB(64, 'b');

// --- Formats -----------------------------------------------------------------

TEST(CatalogFormat, WritesWhatItReads) {
  // The two bundles cover the variants between them: a remote and a local location, a known size
  // and 0, and a dependency list both empty and filled.
  Catalog catalog{"zarnovel",
                  "p1-2026.06.01",
                  {{"ortak",
                    "https://cdn.zarnovel.example/paket/Android/p1/content/ortak.bundle",
                    12,
                    kShaA,
                    {"icerik"},
                    {}},
                   {"menu", "bundles/menu.bundle", 0, kShaB, {"menu", "icerik"}, {"ortak"}}}};
  const std::string json = CatalogToJson(catalog);
  EXPECT_EQ(ParseCatalog(json), catalog);
  EXPECT_TRUE(json.ends_with("}\n"));
  // The catalog's hash is taken over this text, so another member order would make an unchanged
  // catalog look like a new one.
  EXPECT_LT(json.find("\"format\""), json.find("\"bundles\"")) << "members keep their order";

  // The second entry has no built-in copy, which is allowed as long as a remote address is given.
  Settings settings{{{"zarnovel", "catalog.json", "https://cdn.zarnovel.example/c.json"},
                     {"extra", "", "http://127.0.0.1:1/extra.json"}}};
  EXPECT_EQ(ParseSettings(SettingsToJson(settings)), settings);

  // Upper-case digests and a byte-order mark are read; unknown members are ignored.
  Catalog upper = ParseCatalog(
      "\xEF\xBB\xBF{\"format\":1,\"id\":\"x\",\"extra\":true,\"bundles\":[{\"name\":\"b\","
      "\"location\":\"b.bundle\",\"sha256\":\"" +
      std::string(64, 'A') + "\",\"new\":1}]}");
  // Digests are brought to lower case on reading, the form in which computed ones are written, so
  // they can be compared as text.
  EXPECT_EQ(upper.bundles.at(0).sha256, kShaA);
}

TEST(CatalogFormat, RefusesFilesThatWouldMisleadTheDownload) {
  // Left without its closing brace so that a row can add members before closing it. Closing it
  // twice in one list gives the "listed twice" row.
  const std::string b =
      R"({"name":"b","location":"https://h/b","size":1,"sha256":")" + kShaA + "\"";
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {"[1]", "not a JSON object"},
      {"{", "not valid JSON"},
      {R"({"id":"x"})", "has no \"format\""},
      {R"({"format":2,"id":"x"})", "format 2"},
      {R"({"format":1})", "no id"},
      {R"({"format":1,"id":"x","bundles":{}})", "not a list"},
      {R"({"format":1,"id":"x","bundles":[)" + b + "}," + b + "}]}", "listed twice"},
      {R"({"format":1,"id":"x","bundles":[)" + b + R"(,"dependencies":["y"]}]})",
       "unknown bundle 'y'"},
      {R"({"format":1,"id":"x","bundles":[{"name":"b","location":"../b","sha256":")" + kShaA +
           "\"}]}",
       "neither an http(s) address"},
      {R"({"format":1,"id":"x","bundles":[{"name":"b","location":"b","sha256":"abc"}]})", "sha256"},
      {R"({"format":1,"id":"x","bundles":[{"name":"b","location":"b","size":-1,"sha256":")" +
           kShaA + "\"}]}",
       "negative size"},
      {R"({"format":1,"id":"x","bundles":[{"name":"b","location":"b","size":"1","sha256":")" +
           kShaA + "\"}]}",
       "not a whole number"},
      {R"({"format":1,"id":"x","bundles":[{"name":"b","location":"b","keys":"icerik","sha256":")" +
           kShaA + "\"}]}",
       "\"keys\" is not a list"},
  };
  for (const auto& c : cases) {
    try {
      (void)ParseCatalog(c.json);
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const FormatError& e) {
      // Compares only a fragment, enough to show that the row was refused for its own reason and
      // not for an earlier one.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }

  // The id names the downloaded copy on disk ("zarnovel" is kept as zarnovel.json), so an id such
  // as "../x" would lead out of the cache folder.
  struct SettingsCase {
    std::string json;
    std::string error;
  } settingsCases[] = {
      {R"({"format":1,"catalogs":[{"id":"../x","builtIn":"c.json"}]})", "an id may hold only"},
      {R"({"format":1,"catalogs":[{"id":"x"}]})", "neither a built-in copy"},
      {R"({"format":1,"catalogs":[{"id":"x","remote":"ftp://h/c.json"}]})", "not an http(s)"},
      {R"({"format":1,"catalogs":[{"id":"x","builtIn":"/etc/c.json"}]})", "not a path inside"},
      {R"({"format":1,"catalogs":[{"id":"x","builtIn":"c"},{"id":"x","builtIn":"c"}]})", "twice"},
  };
  for (const auto& c : settingsCases) {
    try {
      (void)ParseSettings(c.json);
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // The writer refuses what the reader would refuse.
  EXPECT_THROW(CatalogToJson(Catalog{"x", "", {{"b", "b", 1, "nothex", {}, {}}}}), FormatError);
}

TEST(CatalogFormat, HashFilesAndPaths) {
  // Only an extension in the last part of the path is replaced. In "v1.2/catalog" the dot belongs
  // to the folder, so .hash is appended, while "c.d.json" loses just its last piece and becomes
  // "c.d.hash".
  struct {
    std::string path, hash;
  } hashPaths[] = {
      {"content/catalog.json", "content/catalog.hash"},
      {"catalog.json", "catalog.hash"},
      {"v1.2/catalog", "v1.2/catalog.hash"},
      {"catalog", "catalog.hash"},
      {"a.b/c.d.json", "a.b/c.d.hash"},
      {"https://h/p/Android/p1/content/catalog.json",
       "https://h/p/Android/p1/content/catalog.hash"},
  };
  for (const auto& c : hashPaths) EXPECT_EQ(HashFilePath(c.path), c.hash) << c.path;

  struct {
    std::string location;
    bool remote, safeLocal;
  } locations[] = {
      {"https://h/x", true, false}, {"HTTP://h/x", true, false},
      {"file:///x", false, false},  {"bundles/a.bundle", false, true},
      {"a", false, true},           {"../a", false, false},
      {"a/../b", false, false},     {"/a", false, false},
      {"a//b", false, false},       {"a\\b", false, false},
      {"./a", false, false},        {"", false, false},
  };
  for (const auto& c : locations) {
    EXPECT_EQ(IsRemote(c.location), c.remote) << c.location;
    EXPECT_EQ(IsSafeLocalPath(c.location), c.safeLocal) << c.location;
  }

  // FIPS 180-4 example; the hash file is that text, and reading tolerates case and blanks.
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(CatalogHash("abc"), abc);
  EXPECT_TRUE(SameHash(HashFileText("abc"), abc));
  EXPECT_TRUE(
      SameHash(" \tBA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\r\n", abc));
  // A text that is one digit short, or empty, is no match, so a cut-off hash file cannot confirm a
  // catalog.
  EXPECT_FALSE(SameHash(abc.substr(1), abc));
  EXPECT_FALSE(SameHash("", abc));
}

// --- The system over a local server ---------------------------------------------

class ContentSystemTest : public ::testing::Test {
 protected:
  // Files written into the folder later are served too; the tests rely on that to publish while
  // the server runs.
  ContentSystemTest() { server.Serve(site.path()); }

  ContentSystem& cs() { return ContentSystem::Current(); }
  // Local bundle locations and the built-in catalog's path are relative to this folder.
  fs::path AppFolder() const { return platform.folders().streamingAssets / "assetra"; }
  std::string Url(const std::string& path) const { return server.url("/" + path); }

  // Stores the bytes on the server and describes them with their true size and digest, so the
  // download passes its checks unless a test changes one side. The default key is the label that
  // the download tests ask for. Using a name twice replaces the earlier file.
  Bundle Remote(const std::string& name, const std::string& data,
                std::vector<std::string> keys = {"icerik"}, std::vector<std::string> deps = {}) {
    const std::string path = "content/" + name + ".bundle";
    testkit::WriteFile(site.path() / path, data);
    return {name,
            Url(path),
            static_cast<std::int64_t>(data.size()),
            zarnovel::Sha256Hex(data),
            std::move(keys),
            std::move(deps)};
  }
  // The location is a relative path instead of an address, and that alone makes the bundle one
  // that ships with the app and is never downloaded.
  Bundle Local(const std::string& name, const std::string& data,
               std::vector<std::string> keys = {"icerik"}) {
    const std::string path = "bundles/" + name + ".bundle";
    testkit::WriteFile(AppFolder() / path, data);
    return {name,
            path,
            static_cast<std::int64_t>(data.size()),
            zarnovel::Sha256Hex(data),
            std::move(keys),
            {}};
  }
  // The app as built: settings and its built-in copy of the catalog.
  void Ship(const Catalog& builtIn) {
    // Takes the id from the catalog itself, since start-up refuses a built-in catalog whose id
    // differs from the one in the settings. The remote address is the file that Publish writes.
    Settings settings{{{builtIn.id, "catalog.json", Url("content/catalog.json")}}};
    testkit::WriteFile(platform.folders().streamingAssets / kSettingsFile,
                       SettingsToJson(settings));
    testkit::WriteFile(AppFolder() / "catalog.json", CatalogToJson(builtIn));
  }
  // A catalog on the server with its hash file; returns its hash.
  std::string Publish(const Catalog& catalog) {
    // The catalog and its hash file are made from the same text; writing the JSON a second time
    // elsewhere could break the match if the format changed.
    const std::string json = CatalogToJson(catalog);
    testkit::WriteFile(site.path() / "content/catalog.json", json);
    testkit::WriteFile(site.path() / "content/catalog.hash", HashFileText(json));
    return CatalogHash(json);
  }
  // Polls the handle while the platform keeps running. A failed assertion leaves only this helper,
  // so the calling test still goes on to its own checks.
  void Wait(const Operation& op) {
    ASSERT_TRUE(platform.RunUntilRealtime([&] { return op.IsDone(); }, 60)) << "operation hangs";
  }
  void Init() {
    auto op = cs().InitializeAsync();
    Wait(op);
    ASSERT_EQ(op.Status(), OperationStatus::Succeeded) << InnermostMessage(op.OperationException());
    // Released at once, as the system stays initialized without the handle.
    cs().Release(op);
  }
  // Also expects the operation to have failed. Tests may still put it behind a success check as
  // the explanation, because gtest evaluates streamed text only when that check fails.
  std::string Failure(const Operation& op) {
    EXPECT_EQ(op.Status(), OperationStatus::Failed);
    return InnermostMessage(op.OperationException());
  }
  // Lists whatever is in the cache, partial files included, so an empty list proves that nothing
  // was left behind. A folder that does not exist yet counts as empty.
  std::vector<fs::path> CacheFiles() const {
    std::vector<fs::path> out;
    const auto folder = platform.folders().persistentData / kBundleCacheFolderName;
    if (fs::exists(folder))
      for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    return out;
  }

  testkit::TestPlatform platform;
  testkit::HttpServer server;
  testkit::TempDir site{"zv-content-site"};
};

TEST_F(ContentSystemTest, StartUpLoadsTheBuiltInCatalog) {
  const Bundle local = Local("menu", "menu bytes", {"menu"});
  // Nothing is published here: start-up needs only the files in the app, even though the catalog
  // names a remote bundle.
  Ship({"zarnovel", "built-in", {local, Remote("kart", "kart bytes")}});
  Init();

  const auto locators = cs().ResourceLocators();
  ASSERT_EQ(locators.size(), 1u);
  EXPECT_FALSE(locators[0]->fromCache());
  // Writing the parsed catalog out again gives the same hash because Ship used the same writer for
  // the file on disk.
  EXPECT_EQ(locators[0]->hash(), CatalogHash(CatalogToJson(locators[0]->catalog())));
  std::vector<Location> found;
  EXPECT_TRUE(locators[0]->Locate("menu", found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].remote);
  // A local bundle is used where it lies; it is not copied into the cache.
  EXPECT_EQ(cs().BundleFile(found[0]), AppFolder() / "bundles/menu.bundle");
  EXPECT_FALSE(locators[0]->Locate("nothing", found));

  // A second start-up succeeds at once.
  auto again = cs().InitializeAsync();
  // Done without a frame in between, since a system that is already initialized has nothing left
  // to load.
  EXPECT_TRUE(again.IsDone());
  EXPECT_EQ(again.Status(), OperationStatus::Succeeded);
}

TEST_F(ContentSystemTest, StartUpFailsWithAReason) {
  struct Case {
    const char* name;
    std::string settings;  // empty: no settings file
    std::string catalog;   // empty: no built-in catalog
    std::string error;
  } cases[] = {
      {"no settings", "", "", "settings file"},
      {"bad settings", "{\"format\":9}", "", "format 9"},
      {"missing catalog", R"({"format":1,"catalogs":[{"id":"z","builtIn":"catalog.json"}]})", "",
       "is missing"},
      {"other id", R"({"format":1,"catalogs":[{"id":"z","builtIn":"catalog.json"}]})",
       R"({"format":1,"id":"other"})", "where the settings expect 'z'"},
  };
  for (const auto& c : cases) {
    // Each row needs its own system, as an initialized one would answer any later call with
    // success.
    ContentSystem fresh(platform.engine());
    // Clears what the row before wrote, so its built-in catalog cannot stand in for the missing
    // one.
    fs::remove_all(AppFolder());
    if (!c.settings.empty())
      testkit::WriteFile(platform.folders().streamingAssets / kSettingsFile, c.settings);
    if (!c.catalog.empty()) testkit::WriteFile(AppFolder() / "catalog.json", c.catalog);
    auto op = fresh.InitializeAsync();
    ASSERT_TRUE(op.IsDone()) << c.name;
    EXPECT_NE(Failure(op).find(c.error), std::string::npos) << c.name << ": " << Failure(op);
    // A failed start leaves the system uninitialized, the state in which a check for updates is
    // refused.
    EXPECT_FALSE(fresh.initialized()) << c.name;
  }
}

TEST_F(ContentSystemTest, TakesOverANewerPublishedCatalogAndKeepsItAcrossStarts) {
  const Catalog builtIn{"zarnovel", "v1", {Remote("kart", "v1")}};
  Ship(builtIn);
  Init();
  Publish(builtIn);
  auto current = cs().CheckForCatalogUpdates();
  Wait(current);
  // The check compares hashes, so publishing the very text that was shipped is no update.
  EXPECT_TRUE(current.Result().empty()) << "the published catalog is the built-in one";

  const Catalog v2{"zarnovel", "v2", {Remote("kart2", "version two")}};
  const std::string hash = Publish(v2);
  auto check = cs().CheckForCatalogUpdates();
  Wait(check);
  // The check only names the catalogs that have something newer; nothing changes until those ids
  // are passed to UpdateCatalogs.
  ASSERT_EQ(check.Result(), std::vector<std::string>{"zarnovel"});
  auto update = cs().UpdateCatalogs(check.Result());
  Wait(update);
  ASSERT_EQ(update.Status(), OperationStatus::Succeeded) << Failure(update);
  EXPECT_EQ(update.Result(), std::vector<std::string>{"zarnovel"});
  EXPECT_EQ(cs().ResourceLocators().at(0)->catalog(), v2);
  // The hash kept with the new catalog is the published one, which lets the next check see that
  // nothing is newer.
  EXPECT_EQ(cs().ResourceLocators().at(0)->hash(), hash);

  // The next start finds the downloaded copy, and nothing newer is published.
  ContentSystem restarted(platform.engine());
  auto init = restarted.InitializeAsync();
  // Reads the status without waiting: start-up from files on disk is finished when the call
  // returns.
  ASSERT_EQ(init.Status(), OperationStatus::Succeeded);
  EXPECT_TRUE(restarted.ResourceLocators().at(0)->fromCache());
  EXPECT_EQ(restarted.ResourceLocators().at(0)->catalog(), v2);
  auto recheck = restarted.CheckForCatalogUpdates();
  Wait(recheck);
  EXPECT_TRUE(recheck.Result().empty());

  // A damaged downloaded copy is passed over for the built-in one.
  testkit::WriteFile(platform.folders().persistentData / kCatalogCacheFolderName / "zarnovel.json",
                     "{}");
  ContentSystem damaged(platform.engine());
  ASSERT_EQ(damaged.InitializeAsync().Status(), OperationStatus::Succeeded);
  // The damaged copy held v2, yet the start succeeds with the shipped v1. Losing a download costs
  // an update, not the start.
  EXPECT_EQ(damaged.ResourceLocators().at(0)->catalog(), builtIn);
  EXPECT_TRUE(platform.console().Contains(LogType::Warning, "is damaged"));
}

// A hash file the caller has just read is taken instead of asking again, once.
TEST_F(ContentSystemTest, AFreshAnswerSparesTheCheckOneRequest) {
  const Catalog builtIn{"zarnovel", "v1", {}};
  Ship(builtIn);
  Init();
  Publish(Catalog{"zarnovel", "v2", {}});
  // Read from the folder and not through the server, so the request count below stays at zero
  // unless the check itself asks.
  const std::string published = ReadFile(site.path() / "content/catalog.hash").value();
  // The address has to be the one the system derives from the catalog's own address, with .json
  // replaced by .hash; the answer is filed under it.
  cs().NoteFreshAnswer(Url("content/catalog.hash"), published);
  auto check = cs().CheckForCatalogUpdates();
  EXPECT_TRUE(check.IsDone()) << "nothing to wait for";
  ASSERT_EQ(check.Status(), OperationStatus::Succeeded) << Failure(check);
  EXPECT_EQ(check.Result(), std::vector<std::string>{"zarnovel"});
  EXPECT_TRUE(server.requests("/content/catalog.hash").empty());
  cs().Release(check);

  // Taken once: the next check asks the server.
  auto again = cs().CheckForCatalogUpdates();
  Wait(again);
  EXPECT_EQ(again.Result(), std::vector<std::string>{"zarnovel"});
  EXPECT_EQ(server.requests("/content/catalog.hash").size(), 1u);
}

TEST_F(ContentSystemTest, RefusesACatalogThatDoesNotMatchItsHashFile) {
  const Catalog builtIn{"zarnovel", "v1", {}};
  Ship(builtIn);
  Init();
  Publish(Catalog{"zarnovel", "v2", {}});
  // Published half way: the catalog changed, the hash file still names the old one.
  testkit::WriteFile(site.path() / "content/catalog.json", CatalogToJson({"zarnovel", "v3", {}}));
  // No check comes first, so the update has to compare the catalog with its hash file by itself.
  // The file on the server is v3 while the hash still belongs to v2.
  auto update = cs().UpdateCatalogs({"zarnovel"});
  Wait(update);
  EXPECT_NE(Failure(update).find("does not match its hash file"), std::string::npos);
  // The refused catalog leaves no trace in memory, and the check below shows none on disk either,
  // so the next start is not affected.
  EXPECT_EQ(cs().ResourceLocators().at(0)->catalog(), builtIn);
  EXPECT_FALSE(
      fs::exists(platform.folders().persistentData / kCatalogCacheFolderName / "zarnovel.json"));

  auto unknown = cs().UpdateCatalogs({"nope"});
  Wait(unknown);
  // An id the settings do not know fails the operation and is named in the message.
  EXPECT_NE(Failure(unknown).find("'nope'"), std::string::npos);
}

TEST_F(ContentSystemTest, CheckFailsWhenTheHashFileCannotBeRead) {
  Ship({"zarnovel", "v1", {}});
  Init();
  auto check = cs().CheckForCatalogUpdates();  // nothing published: 404
  Wait(check);
  const std::string failure = Failure(check);
  // The message has to carry the address, the kind of error and the HTTP status, since it is what
  // a log would show.
  EXPECT_NE(failure.find("content/catalog.hash: ProtocolError 404"), std::string::npos) << failure;
  // A failed operation has no result, and asking for one throws, so callers must look at the
  // status first.
  EXPECT_THROW((void)check.Result(), std::logic_error);

  ContentSystem notStarted(platform.engine());
  auto early = notStarted.CheckForCatalogUpdates();
  // Calling too early is reported through a failed operation and not by an exception from the call
  // itself.
  EXPECT_NE(Failure(early).find("not initialized"), std::string::npos);
}

TEST_F(ContentSystemTest, DownloadsALabelWithItsDependenciesOnce) {
  const std::string big(300000, 'x');
  // Has no keys of its own, so the label reaches it only as a dependency of the two bundles below.
  const Bundle shared = Remote("ortak", big, {});
  const Bundle cards = Remote("kart", "cards", {"icerik"}, {"ortak"});
  const Bundle sounds = Remote("ses", "sounds", {"icerik"}, {"ortak"});
  const Bundle local = Local("menu", "in the app");
  Ship({"zarnovel", "v1", {shared, cards, sounds, local, Remote("other", "not asked", {"x"})}});
  Init();

  auto size = cs().GetDownloadSizeAsync("icerik");
  ASSERT_TRUE(size.IsDone());
  // The sum is 300000 + 5 + 6 = 300011 bytes. Counting the shared bundle once per dependent would
  // give 600011, and the 10 bytes of the app's own bundle must not appear.
  const std::int64_t total = static_cast<std::int64_t>(big.size() + 5 + 6);
  EXPECT_EQ(size.Result(), total)
      << "the shared dependency counts once, the app's bundle not at all";

  auto download = cs().DownloadDependenciesAsync("icerik");
  // Set as soon as the call returns, before a frame has run.
  EXPECT_TRUE(cs().downloading());
  float last = 0;
  ASSERT_TRUE(platform.RunUntilRealtime([&] {
    const float f = download.PercentComplete();
    EXPECT_GE(f, last) << "progress never goes back";
    last = f;
    return download.IsDone();
  }));
  ASSERT_EQ(download.Status(), OperationStatus::Succeeded) << Failure(download);
  EXPECT_FLOAT_EQ(download.PercentComplete(), 1.0f);
  EXPECT_EQ(download.GetDownloadStatus().downloadedBytes, total);
  EXPECT_EQ(download.GetDownloadStatus().totalBytes, total);
  EXPECT_FALSE(cs().downloading());

  for (const Bundle* b : {&shared, &cards, &sounds}) {
    const auto location = cs().ResourceLocators().at(0)->BundleLocation(b->name);
    ASSERT_TRUE(location);
    const auto file = cs().BundleFile(*location);
    ASSERT_TRUE(file) << b->name;
    // Reads each cached file back, so a mix-up between bundles that arrive together would show.
    EXPECT_EQ(ReadFile(*file).value_or(""), b->name == "ortak"  ? big
                                            : b->name == "kart" ? "cards"
                                                                : "sounds");
  }
  EXPECT_EQ(CacheFiles().size(), 3u) << "no .part file is left behind";

  // Everything asked for is in the cache now, so the same label has nothing left to download.
  EXPECT_EQ(cs().GetDownloadSizeAsync("icerik").Result(), 0);
  const std::size_t requests = server.requests().size();
  auto again = cs().DownloadDependenciesAsync("icerik");
  Wait(again);
  EXPECT_EQ(again.Status(), OperationStatus::Succeeded);
  EXPECT_EQ(server.requests().size(), requests) << "cached bundles are not fetched again";

  auto unknown = cs().GetDownloadSizeAsync("yok");
  EXPECT_NE(Failure(unknown).find("'yok'"), std::string::npos);
}

// Runs bad answers from the server against a correct catalog entry. Each must fail with its own
// reason and leave no file behind, because a file kept in the cache would later be taken for the
// bundle.
TEST_F(ContentSystemTest, ABundleCountsOnlyWhenItMatchesTheCatalog) {
  const std::string data(5000, 'd');
  struct Case {
    const char* name;
    // The first answer has the right length, so only the digest can reveal it. The others fail by
    // size, by status or by a broken connection, and the redirect is an error because it is not
    // followed.
    testkit::HttpAnswer answer;
    std::int64_t size;
    std::string sha;
    std::string error;
  } cases[] = {
      {"wrong bytes", {.body = std::string(5000, 'e')}, 5000, zarnovel::Sha256Hex(data), "SHA-256"},
      {"too short",
       {.body = data.substr(0, 4000)},
       5000,
       zarnovel::Sha256Hex(data),
       "has 4000 bytes where the catalog says 5000"},
      // Caught while arriving, or by its size once there: either way the catalog's size decides.
      {"too long", {.body = data + data}, 5000, zarnovel::Sha256Hex(data), "5000 bytes"},
      {"endless", {.endless = true}, 5000, zarnovel::Sha256Hex(data), "5000 bytes"},
      {"missing",
       {.status = 404, .body = "no"},
       5000,
       zarnovel::Sha256Hex(data),
       "ProtocolError 404"},
      {"dropped",
       {.body = data, .dropAfter = 3000},
       5000,
       zarnovel::Sha256Hex(data),
       "ConnectionError"},
      {"redirect", {.status = 302, .body = data}, 5000, zarnovel::Sha256Hex(data), " 302"},
  };
  for (auto& c : cases) {
    // A new system for each row, so that it reads the settings and catalog shipped below.
    ContentSystem fresh(platform.engine());
    server.Answer("/bad/b.bundle", c.answer);
    Ship({"zarnovel", "v1", {{"b", Url("bad/b.bundle"), c.size, c.sha, {"icerik"}, {}}}});
    ASSERT_EQ(fresh.InitializeAsync().Status(), OperationStatus::Succeeded);
    auto op = fresh.DownloadDependenciesAsync("icerik");
    Wait(op);
    const std::string failure = Failure(op);
    EXPECT_NE(failure.find(c.error), std::string::npos) << c.name << ": " << failure;
    EXPECT_TRUE(CacheFiles().empty()) << c.name << ": nothing is kept";
    // The full size is still due after the failure; even the row that delivered 4000 of 5000 bytes
    // gets no credit for them.
    EXPECT_EQ(fresh.GetDownloadSizeAsync("icerik").Result(), c.size) << c.name;
  }
}

TEST_F(ContentSystemTest, GivesUpABundleThatStopsArriving) {
  // Sends 100 of the 1000 bytes and then keeps the connection open in silence, which looks neither
  // like an end nor like an error.
  server.Answer("/slow.bundle", {.body = std::string(1000, 's'), .stallAfter = 100});
  Ship({"zarnovel",
        "v1",
        {{"s",
          Url("slow.bundle"),
          1000,
          zarnovel::Sha256Hex(std::string(1000, 's')),
          {"icerik"},
          {}}}});
  Init();
  // Shortened so that the test does not have to sit out the normal waiting time. It must be set
  // before the download starts.
  cs().SetStallTimeout(0.3);
  auto op = cs().DownloadDependenciesAsync("icerik");
  Wait(op);
  EXPECT_NE(Failure(op).find("no data for"), std::string::npos);
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(ContentSystemTest, ReleaseInvalidatesAndCancels) {
  server.Answer("/slow.bundle", {.body = std::string(1000, 's'), .stallAfter = 100});
  const Bundle done = Remote("done", "already here");
  Ship({"zarnovel", "v1", {done, {"s", Url("slow.bundle"), 1000, kShaA, {"yavas"}, {}}}});
  Init();

  // An empty handle was never issued, so releasing it is a caller's error and throws, as does
  // releasing the same operation twice.
  EXPECT_THROW(cs().Release(Operation{}), std::invalid_argument);
  auto size = cs().GetDownloadSizeAsync("icerik");
  // Copies refer to one operation, so releasing it through `size` ends this copy as well.
  const Operation copy = size;
  cs().Release(size);
  EXPECT_FALSE(copy.IsValid()) << "every copy of a released handle is invalid";
  EXPECT_THROW((void)copy.Status(), std::logic_error);
  EXPECT_THROW(cs().Release(copy), std::invalid_argument);

  auto first = cs().DownloadDependenciesAsync("icerik");
  Wait(first);
  // This finished bundle stays in the cache and is the first of the two files expected later.
  ASSERT_EQ(CacheFiles().size(), 1u);

  // Stalls after 100 bytes, so it is still running when the cache is to be cleared. Its made-up
  // digest does not matter, as the download never gets complete.
  auto slow = cs().DownloadDependenciesAsync("yavas");
  // Received bytes reach the disk on the web layer's writer a little later: the
  // partial file is waited for too.
  ASSERT_TRUE(platform.RunUntilRealtime(
      [&] { return slow.GetDownloadStatus().downloadedBytes >= 100 && CacheFiles().size() == 2; }));
  EXPECT_FALSE(slow.IsDone());
  EXPECT_FALSE(cs().ClearBundleCache()) << "busy while a download runs";
  EXPECT_EQ(CacheFiles().size(), 2u) << "a busy cache keeps its files";

  // Releasing a running download cancels it. The system is no longer busy straight away, so the
  // cache can be cleared without running another frame.
  cs().Release(slow);
  EXPECT_FALSE(cs().downloading());
  EXPECT_TRUE(cs().ClearBundleCache());
  EXPECT_TRUE(CacheFiles().empty()) << "the partial file of the cancelled download is gone too";
  // Clearing removed the finished bundle too, so all of its 12 bytes are due again.
  EXPECT_EQ(cs().GetDownloadSizeAsync("icerik").Result(), static_cast<std::int64_t>(done.size));
}

TEST_F(ContentSystemTest, EveryAddressGoesThroughTheHook) {
  // Published with another base; the hook points it at the test server.
  const std::string base = "https://cdn.zarnovel.example/paket";
  const std::string data = "hooked";
  testkit::WriteFile(site.path() / "paket/content/h.bundle", data);
  const Catalog builtIn{
      "zarnovel",
      "v1",
      {{"h", base + "/content/h.bundle", 6, zarnovel::Sha256Hex(data), {"icerik"}, {}}}};
  // Written by hand because Ship would put the test server's own address into the settings, and
  // the hook would have nothing to redirect.
  Settings settings{{{"zarnovel", "catalog.json", base + "/content/catalog.json"}}};
  testkit::WriteFile(platform.folders().streamingAssets / kSettingsFile, SettingsToJson(settings));
  testkit::WriteFile(AppFolder() / "catalog.json", CatalogToJson(builtIn));
  // Only the version differs, which is enough to change the text and therefore the hash.
  Catalog v2 = builtIn;
  v2.version = "v2";
  testkit::WriteFile(site.path() / "paket/content/catalog.json", CatalogToJson(v2));
  testkit::WriteFile(site.path() / "paket/content/catalog.hash", HashFileText(CatalogToJson(v2)));

  std::vector<std::string> seen;
  const std::string target = server.url("/paket");
  // Swaps the start of the address and keeps the rest, so base + "/content/h.bundle" becomes the
  // server's /paket/content/h.bundle; an address with another start is returned unchanged. The
  // lambda refers to locals of this test, so no operation may run on after the test ends.
  cs().SetAddressHook([&](const Location& l) {
    seen.push_back(l.primaryKey);
    return l.internalId.starts_with(base) ? target + l.internalId.substr(base.size())
                                          : l.internalId;
  });
  ASSERT_TRUE(static_cast<bool>(cs().addressHook()));
  Init();
  auto check = cs().CheckForCatalogUpdates();
  Wait(check);
  EXPECT_EQ(check.Result(), std::vector<std::string>{"zarnovel"});
  auto update = cs().UpdateCatalogs(check.Result());
  Wait(update);
  ASSERT_EQ(update.Status(), OperationStatus::Succeeded) << Failure(update);
  EXPECT_EQ(cs().ResourceLocators().at(0)->catalog().version, "v2");
  auto download = cs().DownloadDependenciesAsync("icerik");
  Wait(download);
  EXPECT_EQ(download.Status(), OperationStatus::Succeeded) << Failure(download);
  // Three downloads, each passed to the hook once and in this order. Reading the built-in catalog
  // does not involve the hook, and the update after the check does not ask for the hash file a
  // second time.
  EXPECT_EQ(seen, (std::vector<std::string>{"catalog.hash", "catalog.json", "h"}));
}

}  // namespace
}  // namespace zarnovel::platform::content
