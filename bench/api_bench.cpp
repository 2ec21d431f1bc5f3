// The API server's figures: sustained ingest of the shell's batches through
// real HTTP into SQLite, the store's own ingest of 1,000-row batches, and the
// release-health summary over 10 million stored events. Prints key=value lines.
//
//   zarnovel-bench-api --dir DIR [--seconds 10] [--clients 8] [--events 10000000]
//                      [--postgres CONNINFO]   (an empty database instead of SQLite files)

#include <httplib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "api/api_server.hpp"
#include "api/postgres_store.hpp"
#include "api/sqlite_store.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using zarnovel::api::EventRow;

// Taken from the steady clock, so a change of the system time during a run cannot distort a
// figure.
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Both generators pick a code with an index modulo 8, so the list needs at least eight entries; a
// ninth would never be used until the modulus changes too.
const char* const kCodes[] = {"heartbeat", "kuruldu",      "gomulu_ok", "imza_gecersiz",
                              "sha256",    "onceki_yarim", "http_4xx",  "kara_liste"};

// A batch as the shell sends it: 20 events of one install, about 2.5 KiB.
std::string ShellBatch(int install) {
  nlohmann::json events = nlohmann::json::array();
  for (int i = 0; i < 20; ++i) {
    events.push_back({{"kod", kCodes[i % 8]},
                      {"ts", "2027-01-02T10:00:00Z"},
                      {"surum", "p1-bench." + std::to_string(install % 5)},
                      {"apk", 41},
                      {"shellBuild", 1},
                      {"platform", i % 3 ? "Android" : "iOS"},
                      {"sebep", "paket p1-bench reddedildi: imza doğrulanamadı"}});
  }
  char id[40];
  // Zero-padded to 32 hex digits: install 255 becomes thirty zeros and "ff". With the terminator
  // that is 33 bytes, inside the 40 of the buffer.
  std::snprintf(id, sizeof id, "%032x", install);
  return nlohmann::json{{"v", 1}, {"installId", id}, {"olaylar", events}}.dump();
}

// Each field that varies follows from the row number n = first + i alone, so calls with an
// advancing `first` continue one sequence. `versions` must not be zero, as it is a divisor.
std::vector<EventRow> Rows(std::size_t count, std::size_t first, int versions) {
  std::vector<EventRow> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t n = first + i;
    EventRow& r = rows[i];
    char id[40];
    // Twenty rows in a row share an install, as in a shell batch: rows 0 to 19 get id 0, rows 20
    // to 39 get id 1.
    std::snprintf(id, sizeof id, "%032zx", n / 20);
    r.install = id;
    r.kod = kCodes[n % 8];
    r.ts = "2027-01-02T10:00:00Z";
    r.surum = "p1-v." + std::to_string(n % static_cast<std::size_t>(versions));
    r.apk = 41;
    r.shellBuild = 1;
    r.platform = n % 3 ? "Android" : "iOS";
    r.sebep = "x";
    // The receive time moves on one second per 1,000 rows, so 10 million rows span 10,000 seconds.
    r.received = 1798000000 + static_cast<std::int64_t>(n / 1000);
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zarnovel-bench-api: ingest and summary figures of the API server"};
  std::filesystem::path dir;
  double seconds = 10;
  int clients = 8;
  std::size_t events = 10'000'000;
  app.add_option("--dir", dir, "a folder for the databases")->required();
  app.add_option("--seconds", seconds, "how long the HTTP ingest runs");
  app.add_option("--clients", clients, "HTTP clients sending at once");
  app.add_option("--events", events, "events stored before the summary is timed");
  std::string postgres;
  app.add_option("--postgres", postgres, "an empty PostgreSQL database instead of SQLite");
  CLI11_PARSE(app, argc, argv);
  std::filesystem::create_directories(dir);

  {  // Through the server, as the shell sends them.
    std::filesystem::remove(dir / "http.sqlite");
    // Declared before the server, which holds a reference to it, so the server is destroyed first.
    // One arm is spelled as a Store pointer because the two make_unique types have no common type
    // of their own.
    const std::unique_ptr<zarnovel::api::Store> opened =
        postgres.empty() ? std::unique_ptr<zarnovel::api::Store>(
                               std::make_unique<zarnovel::api::SqliteStore>(dir / "http.sqlite"))
                         : std::make_unique<zarnovel::api::PostgresStore>(postgres);
    zarnovel::api::Store& store = *opened;
    zarnovel::api::ApiOptions options;
    // Port 0 leaves the choice to the system; the clients connect to the port that Start returns.
    options.port = 0;
    zarnovel::api::ApiServer server(options, store, [](const std::string&) {});
    const int port = server.Start();
    // `sent` counts events while `failed` counts whole batches; both are atomic because the client
    // threads update them together.
    std::atomic<long> sent{0}, failed{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < clients; ++c) {
      // `c` is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);  // as curl, which the shell sends with
        // The flag is read only between requests, so a batch in flight still finishes and is
        // counted.
        for (int i = 0; !stop; ++i) {
          // Each client has its own range of install numbers: client 2 starts at 2000006. The
          // ranges stay apart until one client has sent 1,000,003 batches.
          const auto res =
              client.Post("/api/paket/olay", ShellBatch(c * 1000003 + i), "application/json");
          // The result is empty when the request itself failed, so it is tested before the status
          // is read.
          if (res && res->status == 200) {
            // Must match the number of events ShellBatch puts in a batch; the division by 20 in
            // the printed figure relies on it too.
            sent += 20;
          } else {
            ++failed;
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    // Joined before the time is taken, so the batches that finish after the stop are in both the
    // count and the duration.
    for (auto& t : threads) t.join();
    const double took = Seconds(start);
    std::printf("http_events_per_s=%.0f http_batches_per_s=%.0f http_failed=%ld clients=%d\n",
                static_cast<double>(sent) / took, static_cast<double>(sent) / 20 / took,
                failed.load(), clients);
  }

  // Straight into the store, 1,000 rows a transaction, then on to `events` rows.
  std::filesystem::remove(dir / "events.sqlite");
  std::filesystem::remove(dir / "events.sqlite-wal");
  const std::unique_ptr<zarnovel::api::Store> opened =
      postgres.empty() ? std::unique_ptr<zarnovel::api::Store>(
                             std::make_unique<zarnovel::api::SqliteStore>(dir / "events.sqlite"))
                       : std::make_unique<zarnovel::api::PostgresStore>(postgres);
  zarnovel::api::Store& store = *opened;
  {
    // Built once before the clock starts, so making the rows costs the figure nothing.
    const auto batch = Rows(1000, 0, 40);
    const auto start = Clock::now();
    std::size_t stored = 0;
    while (Seconds(start) < seconds) {
      store.Append(batch);
      stored += batch.size();
    }
    std::printf("store_rows_per_s=%.0f rows_per_transaction=1000\n",
                static_cast<double>(stored) / Seconds(start));
  }
  {
    const auto start = Clock::now();
    std::size_t stored = 0;
    constexpr std::size_t kChunk = 20'000;
    while (stored < events) {
      // The last chunk is cut to fit: 50,000 events go in as 20,000, 20,000 and 10,000. Rows are
      // made inside the timed loop, so fill_s includes that work.
      store.Append(Rows(std::min(kChunk, events - stored), stored, 40));
      stored += kChunk;
    }
    std::printf("filled_events=%zu fill_s=%.1f\n", events, Seconds(start));
  }
  std::vector<double> ms;
  std::size_t versions = 0;
  // An odd number of runs leaves one middle value after sorting, ms[4], as the median.
  for (int i = 0; i < 9; ++i) {
    const auto start = Clock::now();
    versions = store.Report(48).versions.size();
    ms.push_back(Seconds(start) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("summary_ms_median=%.2f summary_ms_longest=%.2f versions=%zu\n", ms[ms.size() / 2],
              ms.back(), versions);
  return 0;
}
