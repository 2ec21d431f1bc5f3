#pragma once
// What the shell reports, as the API server keeps it, and the release-health
// figures drawn from it.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace zarnovel::api {

// One telemetry event of a batch, with the install that sent it.
struct EventRow {
  std::string install;
  std::string kod;
  std::string ts;     // as the shell wrote it (UTC, yyyy-MM-ddTHH:mm:ssZ)
  std::string surum;  // the package version that ran ("" before one was chosen)
  std::int64_t apk = 0;
  std::int64_t shellBuild = 0;
  std::string platform;
  std::optional<std::string> sebep;
  std::optional<std::string> path;
  std::int64_t received = 0;  // Unix seconds at the server
};

// The number a ticket is given to show the player: "D-000042" for row 42.
std::string TicketNumber(std::int64_t id);

struct TicketRow {
  std::int64_t id = 0;
  std::string number;  // given by the store
  std::int64_t received = 0;
  std::string install;
  std::string konu;
  std::string paket;
  std::string platform;
  std::int64_t apk = 0;
  std::int64_t shellBuild = 0;
  std::string aciklama;
  std::string tani;  // the diagnostics object, as JSON text
};

// How an event counts towards a version's health.
enum class EventKind { Install, Success, FailedStart, Blacklist, Fallback, Refusal, Note };
EventKind KindOf(const std::string& kod);
// The version an event is about: for a blacklist, a crash-loop recovery and a
// fallback that is the version the reason names, not the one that ran.
std::string VersionOf(const EventRow& e);

struct VersionHealth {
  std::string version;
  std::int64_t firstSeen = 0;
  std::int64_t installations = 0;  // distinct installs that reported it
  std::int64_t installs = 0;
  std::int64_t successes = 0;  // starts that reached the first scene
  std::int64_t failedStarts = 0;
  std::int64_t blacklists = 0;
  std::int64_t fallbacks = 0;
  std::map<std::string, std::int64_t> refusals;  // by the shell's reason code
  std::map<std::string, std::int64_t> platforms;
  std::map<std::string, std::int64_t> shellBuilds;
  std::int64_t Starts() const { return successes + failedStarts; }
  // Share of starts that reached the first scene; nothing when there was none.
  std::optional<double> CrashFreeRate() const;
};

// One hour of one version: installs, successful starts and failures of every kind.
struct ChartPoint {
  std::int64_t hour = 0;  // Unix seconds at the start of the hour
  std::string version;
  std::int64_t installs = 0, successes = 0, failures = 0;
};

struct HealthReport {
  std::vector<VersionHealth> versions;  // newest first
  std::vector<ChartPoint> chart;        // oldest first
};

// The store cannot take or give data now (a full disk, a lost connection):
// the request is answered 503 and the shell sends again later.
class StoreUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Per-version figures from an event group, folded into rollups the store keeps.
struct Rollup {
  std::map<std::pair<std::string, std::string>, std::int64_t> codes;  // (version, kod)
  std::map<std::tuple<std::string, std::string, std::int64_t>, std::int64_t>
      platforms;                                                      // (version, platform, build)
  std::map<std::tuple<std::int64_t, std::string>, ChartPoint> hours;  // (hour, version)
  std::map<std::string, std::int64_t> firstSeen;
  std::set<std::pair<std::string, std::string>> installs;  // (version, install)
  void Add(const EventRow& e);
};

// Builds the report from the rollups' rows.
void FoldCode(VersionHealth& v, const std::string& kod, std::int64_t n);

}  // namespace zarnovel::api
