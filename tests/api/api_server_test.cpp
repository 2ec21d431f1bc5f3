/*
 * Drives an ApiServer over loopback HTTP and checks both its answers and what its SqliteStore then
 * holds. The fixture runs server and store inside the test process on a fresh database, so a test
 * can post a batch and read the store's report directly. Two further scenarios need a process of
 * their own: one kills the server program right after an answer and reopens its file, the other
 * fills a small mounted disk in a child test whose exit code the parent reads. Event and Batch
 * build the request bodies for all of them.
 */
#include "api/api_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>

#include "api/health_report.hpp"
#include "api/sqlite_store.hpp"
#include "kit/child_process.hpp"
#include "kit/child_test.hpp"
#include "kit/small_disk.hpp"
#include "kit/temp_dir.hpp"
#include "pack/answer_code.hpp"

namespace zarnovel::api::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Goes into the server's options and, in the ticket test, into pack::AnswerCode, so the expected
// code is computed apart from the server.
constexpr const char* kSecret = "destek-sirri";
constexpr const char* kOperator = "operator-jetonu";
const std::string kInstall = "00112233445566778899aabbccddeeff";

// Without sebep the key is left out altogether rather than sent as null. All events carry the same
// ts, so no expectation here can rest on the order of event times.
json Event(const std::string& kod, const std::string& surum,
           std::optional<std::string> sebep = std::nullopt,
           const std::string& platform = "Android") {
  json e = {{"kod", kod},      {"ts", "2027-01-02T10:00:00Z"}, {"surum", surum}, {"apk", 41},
            {"shellBuild", 1}, {"platform", platform}};
  if (sebep) e["sebep"] = *sebep;
  return e;
}

json Batch(const std::string& install, const std::vector<json>& events) {
  return {{"v", 1}, {"installId", install}, {"olaylar", events}};
}

// Members are destroyed in reverse order, so the server goes first, then the lines and mutex its
// callback uses, then the store it refers to, and the folder with the database last. Keep that
// order when adding members.
class ApiServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_unique<SqliteStore>(dir / "api.sqlite");
    ApiOptions options;
    // Port 0 lets the system pick a free port; Start returns the one in use, and the clients
    // connect to that.
    options.port = 0;
    options.secret = kSecret;
    options.operatorToken = kOperator;
    server = std::make_unique<ApiServer>(options, *store, [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
    port = server->Start();
  }
  // The result is empty when no answer arrived, which is why callers assert it before they read
  // the status. A body given as json takes the overload below, which sends no extra headers;
  // callers that need headers dump the body themselves.
  httplib::Result Post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port);
    return client.Post(path, headers, body, "application/json");
  }
  httplib::Result Post(const std::string& path, const json& body) {
    return Post(path, body.dump());
  }
  json OperatorData() {
    httplib::Client client("127.0.0.1", port);
    const auto res = client.Get(
        "/saglik/veri", httplib::Headers{{"Authorization", std::string("Bearer ") + kOperator}});
    // EXPECT, not ASSERT: the ASSERT macros return without a value and do not compile in a
    // function that returns one. With no answer the caller gets a null json.
    EXPECT_TRUE(res && res->status == 200);
    return res ? json::parse(res->body) : json();
  }
  // The pointer leads into report.versions, so the report must outlive it; an unknown version
  // gives null.
  const VersionHealth* Version(const HealthReport& report, const std::string& version) {
    for (const auto& v : report.versions)
      if (v.version == version) return &v;
    return nullptr;
  }

  testkit::TempDir dir{"zv-api"};
  std::unique_ptr<SqliteStore> store;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::unique_ptr<ApiServer> server;
  int port = 0;
};

// The figures of a version come from the shell's own codes: a blacklist, a
// crash-loop recovery and a fallback count for the version their reason names.
TEST_F(ApiServerTest, StoresTheShellsBatchesAndSummarisesThemPerVersion) {
  // The reason names the version in several ways: "p1-b" alone, or "p1-b" before a colon and free
  // text. The cokme_kurtarma and kara_liste events have an empty surum and gomuluye_don has
  // "embedded", so p1-b can get these counts only through the reason.
  const std::vector<json> batches = {
      Batch("a1", {Event("kuruldu", "p1-a"), Event("heartbeat", "p1-a")}),
      Batch("a2",
            {Event("kuruldu", "p1-a", std::nullopt, "iOS"), Event("onceki_yarim", "p1-a", "1/2"),
             Event("heartbeat", "p1-a", std::nullopt, "iOS")}),
      Batch("a3",
            {Event("kuruldu", "p1-b"), Event("cokme_kurtarma", "", "p1-b"),
             Event("kara_liste", "", "p1-b: çökme sayacı sınıra ulaştı"),
             Event("gomuluye_don", "embedded", "p1-b"), Event("gomulu_ok", "embedded", "kurtarma"),
             Event("imza_gecersiz", "embedded", "matematik"), Event("sha256", "embedded", "x")}),
      Batch("a3", {Event("imza_gecersiz", "embedded", "matematik"),
                   Event("kontrollu_kapanis", "embedded")}),
  };
  for (const auto& b : batches) {
    const auto res = Post("/api/paket/olay", b);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body)["hata"], 0);
  }
  const HealthReport report = store->Report(48);
  const auto* a = Version(report, "p1-a");
  const auto* b = Version(report, "p1-b");
  const auto* embedded = Version(report, "embedded");
  // All three pointers are read below, so a missing version has to end the test here.
  ASSERT_TRUE(a && b && embedded);
  EXPECT_EQ(a->installations, 2);
  EXPECT_EQ(a->installs, 2);
  EXPECT_EQ(a->successes, 2);
  EXPECT_EQ(a->failedStarts, 1);
  // Two heartbeats and one onceki_yarim make three starts, two of them good, hence the rate of
  // 2/3.
  EXPECT_EQ(a->Starts(), 3);
  EXPECT_DOUBLE_EQ(*a->CrashFreeRate(), 2.0 / 3.0);
  // The onceki_yarim event of a2 is built with the default platform, so Android has a1's two
  // events plus this one, and iOS the other two.
  EXPECT_EQ(a->platforms, (std::map<std::string, std::int64_t>{{"Android", 3}, {"iOS", 2}}));
  EXPECT_EQ(a->shellBuilds, (std::map<std::string, std::int64_t>{{"1", 5}}));
  EXPECT_EQ(b->installs, 1);
  EXPECT_EQ(b->failedStarts, 1);
  EXPECT_EQ(b->blacklists, 1);
  EXPECT_EQ(b->fallbacks, 1);
  EXPECT_EQ(b->successes, 0);
  // The one success is gomulu_ok. imza_gecersiz counts 2 because it came in both batches of a3,
  // which are still one installation; kontrollu_kapanis is not among the refusals.
  EXPECT_EQ(embedded->successes, 1);
  EXPECT_EQ(embedded->refusals,
            (std::map<std::string, std::int64_t>{{"imza_gecersiz", 2}, {"sha256", 1}}));
  EXPECT_EQ(embedded->installations, 1);

  // The terminal and scripts read the same figures from the file.
  testkit::ChildProcess health({std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-pack", "health", "--db",
                                (dir / "api.sqlite").string(), "--json"},
                               dir / "health.txt");
  ASSERT_TRUE(health.Wait(std::chrono::seconds(60)));
  // Parsed before comparing, so spacing and key order in the printed text do not matter. The
  // program reads the database file while the fixture's server still has it open.
  const json printed = json::parse(health.Output());
  EXPECT_EQ(printed, ReportJson(report)) << health.Output();
  EXPECT_EQ(OperatorData()["versions"], printed["versions"]);
}

// Follows one ticket through its life: filed without a token, listed for the operator, given an
// answer code for a challenge, and that code checked the way a device does it.
TEST_F(ApiServerTest, TicketsAreStoredAndTheirAnswerCodesIssuedForTheOperatorOnly) {
  const json ticket = {{"v", 1},
                       {"installId", kInstall},
                       {"apk", 41},
                       {"shellBuild", 1},
                       {"platform", "Android"},
                       {"paketSurum", "p1-a"},
                       {"konu", "cokme"},
                       {"aciklama", "açılmıyor"},
                       {"tani", {{"installId", kInstall}, {"sonHata", "start_ex: NullReference"}}}};
  const auto res = Post("/api/destek/kayit", ticket);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The store is new, so the first ticket is number 1; the operator requests below refer to it as
  // kayit 1.
  EXPECT_EQ(json::parse(res->body), (json{{"hata", 0}, {"kayitNo", "D-000001"}}));

  httplib::Client client("127.0.0.1", port);
  // An empty header value, a token of the right length with only its last character wrong, and the
  // right token without the "Bearer " prefix: each must be refused on both operator paths.
  for (const std::string auth : {"", "Bearer operator-jetonX", "operator-jetonu"}) {
    const auto refused = client.Get("/saglik/veri", httplib::Headers{{"Authorization", auth}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401) << auth;
    const auto noCode = Post("/saglik/yanit-kodu", json{{"kayit", 1}, {"challenge", "4821"}}.dump(),
                             {{"Authorization", auth}});
    ASSERT_TRUE(noCode);
    EXPECT_EQ(noCode->status, 401) << auth;
  }
  const json data = OperatorData();
  ASSERT_EQ(data["tickets"].size(), 1u);
  EXPECT_EQ(data["tickets"][0]["tani"]["sonHata"], "start_ex: NullReference");
  EXPECT_EQ(data["tickets"][0]["aciklama"], "açılmıyor");

  const auto issued = Post("/saglik/yanit-kodu", json{{"kayit", 1}, {"challenge", "4821"}}.dump(),
                           {{"Authorization", std::string("Bearer ") + kOperator}});
  ASSERT_TRUE(issued);
  ASSERT_EQ(issued->status, 200);
  const std::string code = json::parse(issued->body)["kod"];
  // The request named only the ticket and the challenge, so the installation id in the code must
  // come from the stored ticket.
  EXPECT_EQ(code, pack::AnswerCode(kSecret, "4821", kInstall));
  // The device's own check of that code.
  const auto check = [&](const std::string& challenge, const std::string& kod) {
    // No Authorization header goes along: the check has to work without the operator's token.
    return Post("/api/destek/kod/dogrula", json{{"installId", kInstall},
                                                {"apk", 41},
                                                {"shellBuild", 1},
                                                {"challenge", challenge},
                                                {"kod", kod}});
  };
  const auto accepted = check("4821", code);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(json::parse(accepted->body), (json{{"hata", 0}, {"gecerlilikSaniye", 300}}));
  // The same code with another challenge: a code answers only the challenge it was issued for.
  const auto refused = check("4822", code);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
}

// What is not the shell's is refused whole and leaves the store as it was;
// text that looks like SQL is only ever text.
TEST_F(ApiServerTest, BadInputNeverHarmsTheStore) {
  // Sent as an event code and, in a similar form, as a version. The batch is accepted, and both
  // strings must come back unchanged in the report at the end.
  const std::string sql = "x'); DROP TABLE events; --";
  ASSERT_EQ(Post("/api/paket/olay", Batch(kInstall, {Event(sql, "p1-a\"; DELETE FROM versions")}))
                ->status,
            200);
  std::vector<json> many(kMaxEventsPerBatch + 1, Event("heartbeat", "p1-a"));
  // The brackets balance, so this is well-formed JSON and cannot be refused as a syntax error;
  // 100,000 levels would strain a parser that recurses.
  const std::string deep = R"({"installId":"x","olaylar":[)" + std::string(100000, '[') +
                           std::string(100000, ']') + "]}";
  struct Case {
    std::string name, body;
    int status;
  };
  // Several refused bodies hold valid heartbeats for p1-a. Had one been stored in part, the report
  // below would show a second version.
  const Case cases[] = {
      {"not JSON", "{\"olaylar\": [", 400},
      {"not UTF-8", "{\"installId\":\"\xff\xfe\",\"olaylar\":[]}", 400},
      {"nested deep", deep, 400},
      {"events not a list", R"({"installId":"x","olaylar":{"kod":"heartbeat"}})", 400},
      {"a number as text", Batch(kInstall, {json{{"kod", "heartbeat"}, {"apk", "41"}}}).dump(),
       400},
      {"an event without code", Batch(kInstall, {json{{"surum", "p1-a"}}}).dump(), 400},
      {"a good event beside a bad one",
       Batch(kInstall, {Event("heartbeat", "p1-a"), json(5)}).dump(), 400},
      {"too many events", Batch(kInstall, many).dump(), 400},
      {"past the size bound", std::string(kMaxBodyBytes + 1, ' '), 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto res = Post("/api/paket/olay", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // Even the 413 for an oversized body must carry a JSON answer with a nonzero hata.
    EXPECT_NE(json::parse(res->body)["hata"], 0);
  }
  const HealthReport report = store->Report(48);
  ASSERT_EQ(report.versions.size(), 1u);
  EXPECT_EQ(report.versions[0].version, "p1-a\"; DELETE FROM versions");
  EXPECT_EQ(report.versions[0].refusals, (std::map<std::string, std::int64_t>{{sql, 1}}));
  // And the server serves on.
  EXPECT_EQ(Post("/api/paket/olay", Batch(kInstall, {Event("heartbeat", "p1-a")}))->status, 200);
}

// An answered batch is in the file, whatever happens to the server next.
TEST(ApiServerProcess, AnAnsweredBatchSurvivesAKillRightAfterTheAnswer) {
  testkit::TempDir dir{"zv-api-kill"};
  const auto db = dir / "api.sqlite";
  // Runs over all rounds, as they share one database: 2, 4, then 6 events must be found, so a
  // later start must not lose earlier batches either.
  int sent = 0;
  for (int round = 0; round < 3; ++round) {
    testkit::ChildProcess api({std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-pack", "api", "--db",
                               db.string(), "--port", "0"},
                              dir / ("api" + std::to_string(round) + ".txt"));
    std::smatch m;
    const std::regex portLine(R"(API at http://127\.0\.0\.1:(\d+)/api)");
    // The matches in m point into the searched string, so each copy of the output is kept in out
    // until m[1] has been read.
    std::string out;
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return std::regex_search(out = api.Output(), m, portLine); },
                           std::chrono::seconds(30)))
        << out;
    httplib::Client client("127.0.0.1", std::stoi(m[1].str()));
    const auto res =
        client.Post("/api/paket/olay",
                    Batch(kInstall, {Event("kuruldu", "p1-k"), Event("heartbeat", "p1-k")}).dump(),
                    "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    sent += 2;
    // SIGKILL cannot be caught, so no shutdown code gets to write anything late. The Wait after it
    // makes sure the process is gone before the file is reopened.
    api.Signal(SIGKILL);
    api.Wait(std::chrono::seconds(30));
    SqliteStore reopened(db);
    const auto report = reopened.Report(48);
    ASSERT_EQ(report.versions.size(), 1u);
    EXPECT_EQ(report.versions[0].installs + report.versions[0].successes, sent);
  }
}

}  // namespace
}  // namespace zarnovel::api::testing

namespace zarnovel::api::testing {
namespace {

// A full disk under the database: the child mounts a small file system for the
// database before any thread starts, fills it through the server, and checks
// that every refusal is a 503 that stored nothing and that the server serves on.
constexpr const char* kFullDiskFolder = "ZV_API_FULL_DISK";

// The DISABLED_ prefix keeps this out of normal runs; the parent test below starts it by name. If
// disabled tests are run by hand, the missing environment variable makes it skip.
TEST(ApiServerFullDiskChild, DISABLED_Fill) {
  const char* folder = std::getenv(kFullDiskFolder);
  if (!folder) GTEST_SKIP() << "started only as a child";
  std::string why;
  if (!testkit::MountSmallDisk(folder, 768 << 10, why)) {
    std::cerr << why << "\n";
    // A separate exit code lets the parent tell "no mount possible here" from a failed check.
    std::exit(testkit::kNoSmallDisk);
  }
  const fs::path db = fs::path(folder) / "api.sqlite";
  {
    // std::exit does not destroy local objects, so this inner block ends the server and closes the
    // store before the exit.
    SqliteStore store(db);
    // Written after the store has opened its database. It takes 256 of the 768 KiB, so the disk
    // fills sooner, and deleting it later gives room back.
    testkit::WriteFile(fs::path(folder) / "filler", std::string(256 << 10, 'f'));
    std::mutex mutex;
    std::vector<std::string> lines;
    ApiOptions options;
    options.port = 0;
    options.operatorToken = kOperator;
    ApiServer server(options, store, [&](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
    httplib::Client client("127.0.0.1", server.Start());
    const std::string reason(800, 'r');
    int stored = 0;
    int status = 200;
    // Each batch brings 20 reasons of 800 bytes, 16,000 in all. The cap of 5000 only ends the loop
    // if no refusal ever comes, and then the 503 check fails.
    for (int i = 0; i < 5000 && status == 200; ++i) {
      const auto res = client.Post(
          "/api/paket/olay",
          Batch(kInstall, std::vector<json>(20, Event("sha256", "p1-d", reason))).dump(),
          "application/json");
      ASSERT_TRUE(res);
      status = res->status;
      if (status == 200) stored += 20;
    }
    EXPECT_EQ(status, 503);
    {
      std::lock_guard lock(mutex);
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("the store cannot take it") != std::string::npos &&
               l.find("answered 503") != std::string::npos;
      }));
    }
    // The refused batch left nothing behind; the page still reads.
    EXPECT_EQ(store.Report(48).versions.at(0).refusals.at("sha256"), stored);
    const auto page = client.Get(
        "/saglik/veri", httplib::Headers{{"Authorization", std::string("Bearer ") + kOperator}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // Room again: the next batch is stored.
    fs::remove(fs::path(folder) / "filler");
    const auto again =
        client.Post("/api/paket/olay", Batch(kInstall, {Event("sha256", "p1-d", "kisa")}).dump(),
                    "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(store.Report(48).versions.at(0).refusals.at("sha256"), stored + 1);
  }
  // The exit code carries the result to the parent, where 0 means that every check held.
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(ApiServerFullDisk, AFullDiskAnswers503StoresNothingHalfAndServesOn) {
  testkit::TempDir dir{"zv-api-full"};
  const fs::path folder = dir / "db";
  // Made here so the child finds an existing directory to mount over; its path travels in the
  // environment variable.
  fs::create_directories(folder);
  testkit::ChildTest child("ApiServerFullDiskChild.DISABLED_Fill",
                           {{kFullDiskFolder, folder.string()}});
  const int code = child.Wait();
  if (code == testkit::kNoSmallDisk)
    GTEST_SKIP() << "this system gives a test no private mount namespace for a small disk";
  EXPECT_EQ(code, 0) << "the child's failures are on stderr above";
}

}  // namespace
}  // namespace zarnovel::api::testing
