// The API server over PostgreSQL: a cluster of the test's own, two servers
// writing to it at once, and a database that goes away under them.
#include "api/postgres_store.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <libpq-fe.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "api/api_server.hpp"
#include "api/health_report.hpp"
#include "kit/child_process.hpp"
#include "postgres_fixture.hpp"

namespace zarnovel::api::testing {
namespace {

using nlohmann::json;

// Text that is SQL to the eye and escapes to COPY: it must come back as it went in.
const std::string kAwkward = "x'); DROP TABLE events; --\ttab\\back\nline\r\\N";

std::string FirstReason(const std::string& conninfo) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  PGresult* r = PQexec(conn, "SELECT sebep, (SELECT count(*) FROM events) FROM events LIMIT 1");
  const std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                              ? std::string(PQgetvalue(r, 0, 0)) + "|" + PQgetvalue(r, 0, 1)
                              : PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(conn);
  return out;
}

json Batch(const std::string& install, const std::string& kod, const std::string& version, int n) {
  json events = json::array();
  for (int i = 0; i < n; ++i) {
    events.push_back({{"kod", kod},
                      {"ts", "2027-01-02T10:00:00Z"},
                      {"surum", version},
                      {"apk", 41},
                      {"shellBuild", 1},
                      {"platform", "Android"},
                      {"sebep", kAwkward}});
  }
  return {{"v", 1}, {"installId", install}, {"olaylar", events}};
}

class PostgresStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (PostgresServer::Binaries().empty()) GTEST_SKIP() << "no PostgreSQL server (./zv setup)";
    postgres = std::make_unique<PostgresServer>();
  }
  std::unique_ptr<PostgresServer> postgres;
};

using PostgresConcurrency = PostgresStoreTest;
TEST_F(PostgresConcurrency, TwoServersWriteToOneDatabaseAndALostOneAnswers503) {
  // Two servers, as behind a load balancer; both create or find the schema.
  std::vector<std::unique_ptr<PostgresStore>> stores;
  std::vector<std::unique_ptr<ApiServer>> servers;
  std::vector<int> ports;
  for (int i = 0; i < 2; ++i) {
    stores.push_back(std::make_unique<PostgresStore>(postgres->conninfo()));
    ApiOptions options;
    options.port = 0;
    servers.push_back(
        std::make_unique<ApiServer>(options, *stores.back(), [](const std::string&) {}));
    ports.push_back(servers.back()->Start());
  }
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", ports[c % 2]);
      for (int i = 0; i < 25; ++i) {
        const auto kod = i % 5 ? "heartbeat" : "imza_gecersiz";
        const auto res =
            client.Post("/api/paket/olay", Batch("i" + std::to_string(c), kod, "p1-pg", 4).dump(),
                        "application/json");
        EXPECT_TRUE(res && res->status == 200);
      }
    });
  }
  for (auto& t : clients) t.join();
  const HealthReport report = stores[0]->Report(48);
  ASSERT_EQ(report.versions.size(), 1u);
  EXPECT_EQ(report.versions[0].successes, 4 * 20 * 4);
  EXPECT_EQ(report.versions[0].refusals.at("imza_gecersiz"), 4 * 5 * 4);
  EXPECT_EQ(report.versions[0].installations, 4);
  EXPECT_EQ(ReportJson(stores[1]->Report(48)), ReportJson(report));
  EXPECT_EQ(FirstReason(postgres->conninfo()), kAwkward + "|" + std::to_string(4 * 25 * 4));

  // The terminal reads the same figures from the database.
  testkit::TempDir out{"zv-pg-health"};
  testkit::ChildProcess health({std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-pack", "health",
                                "--postgres", postgres->conninfo(), "--json"},
                               out / "health.txt");
  ASSERT_TRUE(health.Wait(std::chrono::seconds(60)));
  EXPECT_EQ(json::parse(health.Output())["versions"], ReportJson(report)["versions"])
      << health.Output();

  // The database goes away: the shell hears 503 and keeps its events.
  postgres->Kill();
  httplib::Client client("127.0.0.1", ports[0]);
  const auto lost = client.Post("/api/paket/olay", Batch("i9", "heartbeat", "p1-pg", 1).dump(),
                                "application/json");
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->status, 503);
  // Back again: the next request is stored through a new connection.
  postgres->Start();
  const auto back = client.Post("/api/paket/olay", Batch("i9", "heartbeat", "p1-pg", 1).dump(),
                                "application/json");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 200);
  EXPECT_EQ(stores[0]->Report(48).versions.at(0).successes, 4 * 20 * 4 + 1);
}

}  // namespace
}  // namespace zarnovel::api::testing
