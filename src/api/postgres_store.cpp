/*
 * Keeps events, tickets and per-version totals in PostgreSQL tables through two libpq connections.
 * Append hands its batch to commits_, which calls WriteGroup back with a group of batches;
 * WriteGroup copies the raw rows and adds their rollup to the totals in one transaction, so both
 * are stored or neither is. Report, Tickets and Ticket read through reader_ under readMutex_,
 * while WriteGroup and AddTicket share writer_ and go through commits_. A Connection has no lock
 * of its own, so a new method must follow one of these two paths.
 */
#include "api/postgres_store.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>

namespace zarnovel::api {

using Param = std::optional<std::string>;
using Params = std::vector<Param>;

// One connection. Every value travels as a parameter; the statements' text is
// the server's own.
class PostgresStore::Connection {
 public:
  explicit Connection(std::string conninfo) : conninfo_(std::move(conninfo)) { Ensure(); }
  ~Connection() {
    if (conn_) PQfinish(conn_);
  }

  // Owns one PGresult, so that it is cleared on each path, a throw included. Copying is deleted
  // because two owners would clear the same result twice.
  struct Result {
    explicit Result(PGresult* result) : r(result) {}
    ~Result() { PQclear(r); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    PGresult* r;
    int Rows() const { return PQntuples(r); }
    std::string Text(int row, int col) const { return PQgetvalue(r, row, col); }
    // Results arrive in text format, so numbers are parsed here. libpq gives "" for SQL NULL, on
    // which stoll throws; the columns read this way are NOT NULL.
    std::int64_t Int(int row, int col) const { return std::stoll(PQgetvalue(r, row, col)); }
  };

  std::unique_ptr<Result> Exec(const std::string& sql, const Params& params = {}) {
    std::vector<const char*> values;
    values.reserve(params.size());
    // The pointers borrow from `params`, which must outlive the call. An empty optional becomes a
    // null pointer, which libpq sends as SQL NULL.
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    // No parameter types are passed, so the server infers them from the statement: the text "42"
    // for a BIGINT column arrives as a number. libpq takes a single statement here, which is why
    // the schema goes through Script.
    auto result =
        std::make_unique<Result>(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()),
                                              nullptr, values.data(), nullptr, nullptr, 0));
    // libpq reports a null result as PGRES_FATAL_ERROR, so running out of memory or losing the
    // connection ends in the same throw as an SQL error.
    const auto status = PQresultStatus(result->r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      throw StoreUnavailable(std::string("postgresql: ") + PQresultErrorMessage(result->r));
    }
    return result;
  }

  // The server's own statements, several in one text (the schema); no values.
  void Script(const char* sql) {
    const Result result(PQexec(conn_, sql));
    if (PQresultStatus(result.r) != PGRES_COMMAND_OK)
      throw StoreUnavailable(std::string("postgresql: ") + PQresultErrorMessage(result.r));
  }

  // Streams rows with COPY (`head` names the table and columns), in its text format: every value
  // escaped as that format requires (it is data, never part of a statement).
  void Copy(const std::string& head, const std::string& rows) {
    {
      // PGRES_COPY_IN means the server now waits for rows; another status means the COPY was
      // refused and no data may be sent.
      const Result start(PQexec(conn_, head.c_str()));
      if (PQresultStatus(start.r) != PGRES_COPY_IN)
        throw StoreUnavailable(std::string("postgresql: ") + PQresultErrorMessage(start.r));
    }
    const bool sent = PQputCopyData(conn_, rows.data(), static_cast<int>(rows.size())) == 1 &&
                      PQputCopyEnd(conn_, nullptr) == 1;
    std::string error = sent ? "" : PQerrorMessage(conn_);
    // The server's verdict on the rows comes only after the end of the data. The results must be
    // read until null, even after an error, or the connection would not accept the next command.
    // The first error is the one kept.
    while (PGresult* r = PQgetResult(conn_)) {
      const Result end(r);
      if (PQresultStatus(r) != PGRES_COMMAND_OK && error.empty()) error = PQresultErrorMessage(r);
    }
    if (!error.empty()) throw StoreUnavailable("postgresql: " + error);
  }

  // A transaction: committed when `work` returns, rolled back when it throws.
  void Transaction(const std::function<void()>& work) {
    Ensure();
    try {
      Exec("BEGIN");
    } catch (const StoreUnavailable&) {
      // A connection the server dropped (a restart) shows only when it is used;
      // nothing of this transaction has been sent yet, so it starts again once.
      PQreset(conn_);
      // PQreset may have failed to reach the server; Ensure then tries once more and throws if
      // that fails too.
      Ensure();
      Exec("BEGIN");
    }
    // `work` lies outside the retry above, so it runs at most once and may append to captured
    // variables without clearing them first.
    try {
      work();
      Exec("COMMIT");
    } catch (...) {
      // Sent with PQexec and its result dropped, because Exec could throw and replace the error
      // being passed on. On a broken connection there is nothing to send: the server discards an
      // open transaction when its session ends.
      if (PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
      throw;
    }
  }

  // Looks at the connection status libpq already holds and sends nothing when it is good. Exec
  // does not reconnect by itself, so calls made outside Transaction need this first.
  void Ensure() {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) return;
    if (conn_) {
      PQreset(conn_);
    } else {
      conn_ = PQconnectdb(conninfo_.c_str());
    }
    if (PQstatus(conn_) != CONNECTION_OK)
      throw StoreUnavailable(std::string("postgresql: ") + PQerrorMessage(conn_));
    // Notices ("already exists, skipping") are no failures; libpq would print them on stderr.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
  }

 private:
  std::string conninfo_;
  PGconn* conn_ = nullptr;
};

namespace {

// The schema version this code reads and writes. kSchema[v] is the step from version v to v + 1,
// so a new step is appended and this number raised with it; the assertion below fails the build if
// only one is done.
constexpr int kSchemaVersion = 1;

constexpr const char* kSchema[] = {
    R"(CREATE TABLE events(
         id BIGSERIAL PRIMARY KEY, received BIGINT NOT NULL, install TEXT NOT NULL,
         kod TEXT NOT NULL, ts TEXT NOT NULL, surum TEXT NOT NULL, apk BIGINT NOT NULL,
         shell_build BIGINT NOT NULL, platform TEXT NOT NULL, sebep TEXT, path TEXT);
       CREATE TABLE tickets(
         id BIGSERIAL PRIMARY KEY, received BIGINT NOT NULL, install TEXT NOT NULL,
         konu TEXT NOT NULL, paket TEXT NOT NULL, platform TEXT NOT NULL, apk BIGINT NOT NULL,
         shell_build BIGINT NOT NULL, aciklama TEXT NOT NULL, tani TEXT NOT NULL);
       CREATE TABLE version_codes(version TEXT NOT NULL, kod TEXT NOT NULL, n BIGINT NOT NULL,
         PRIMARY KEY(version, kod));
       CREATE TABLE version_platforms(version TEXT NOT NULL, platform TEXT NOT NULL,
         shell_build BIGINT NOT NULL, n BIGINT NOT NULL, PRIMARY KEY(version, platform, shell_build));
       CREATE TABLE version_installs(version TEXT NOT NULL, install TEXT NOT NULL,
         PRIMARY KEY(version, install));
       CREATE TABLE versions(version TEXT PRIMARY KEY, first_seen BIGINT NOT NULL,
         installations BIGINT NOT NULL DEFAULT 0);
       CREATE TABLE hours(hour BIGINT NOT NULL, version TEXT NOT NULL, installs BIGINT NOT NULL,
         successes BIGINT NOT NULL, failures BIGINT NOT NULL, PRIMARY KEY(hour, version));)",
};
static_assert(std::size(kSchema) == kSchemaVersion);

// Taken by the server that creates or upgrades the schema, so that servers
// started together do not do it twice.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7281930021)";

// "($1, $2, ...), ($k, ...)" for `rows` rows of `columns` parameters.
std::string Placeholders(std::size_t rows, std::size_t columns) {
  // `n` runs on across the rows, since parameters are numbered per statement: 2 rows of 3 columns
  // give "($1,$2,$3),($4,$5,$6)".
  std::string out;
  std::size_t n = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    out += r ? ",(" : "(";
    for (std::size_t c = 0; c < columns; ++c) out += (c ? ",$" : "$") + std::to_string(++n);
    out += ")";
  }
  return out;
}

// ReadTicket picks these columns by position, 0 to 9, so the order here and the indexes there must
// change together.
constexpr const char* kTicketColumns =
    "SELECT id, received, install, konu, paket, platform, apk, shell_build, aciklama, tani "
    "FROM tickets ";

TicketRow ReadTicket(const PostgresStore::Connection::Result& r, int row) {
  TicketRow t;
  t.id = r.Int(row, 0);
  t.number = TicketNumber(t.id);
  t.received = r.Int(row, 1);
  t.install = r.Text(row, 2);
  t.konu = r.Text(row, 3);
  t.paket = r.Text(row, 4);
  t.platform = r.Text(row, 5);
  t.apk = r.Int(row, 6);
  t.shellBuild = r.Int(row, 7);
  t.aciklama = r.Text(row, 8);
  t.tani = r.Text(row, 9);
  return t;
}

}  // namespace

PostgresStore::PostgresStore(const std::string& conninfo)
    : writer_(std::make_unique<Connection>(conninfo)),
      reader_(std::make_unique<Connection>(conninfo)),
      commits_([this](const GroupCommit::Group& group) { WriteGroup(group); }) {
  Connection& db = *writer_;
  db.Transaction([&] {
    // The lock is held until the transaction ends and needs no release. It comes before the first
    // look at `meta`, so a second server waits here and then reads the version the first one
    // committed.
    db.Exec(kSchemaLock);
    db.Exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    const auto read = db.Exec("SELECT value FROM meta WHERE key = 'schema'");
    // No row means a new database, which starts at 0 and runs each step. A database already at
    // kSchemaVersion runs none, and a newer one is refused before anything in it is changed.
    int version = read->Rows() ? std::stoi(read->Text(0, 0)) : 0;
    if (version > kSchemaVersion) {
      throw StoreUnavailable("the database has schema " + std::to_string(version) +
                             ", newer than this server's " + std::to_string(kSchemaVersion));
    }
    // Runs inside the transaction, so a failing step also undoes the steps before it and the
    // stored version stays true.
    for (; version < kSchemaVersion; ++version) db.Script(kSchema[version]);
    db.Exec(
        "INSERT INTO meta(key, value) VALUES('schema', $1) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        {std::to_string(kSchemaVersion)});
  });
}

// Defined here because unique_ptr needs the complete Connection type to delete it, and the header
// only declares that class.
PostgresStore::~PostgresStore() = default;

void PostgresStore::Append(const std::vector<EventRow>& events) {
  commits_.Submit(events);
}

namespace {

// Runs `head` + VALUES rows + `tail` for every `kRows` rows of `columns`
// parameters each: one round trip for many rows. Keys are unique within one
// statement (they come from maps and sets), as ON CONFLICT DO UPDATE requires.
void InsertRows(PostgresStore::Connection& db, const std::string& head, std::size_t columns,
                const Params& values, const std::string& tail = "") {
  constexpr std::size_t kRows = 500;
  // `values` is one flat list, row after row, so its size must be a multiple of `columns`. With 3
  // columns, 3600 values are 1200 rows, sent as 500, 500 and 200; an empty list sends no
  // statement.
  const std::size_t rows = values.size() / columns;
  for (std::size_t first = 0; first < rows; first += kRows) {
    const std::size_t n = std::min(kRows, rows - first);
    const Params chunk(values.begin() + static_cast<std::ptrdiff_t>(first * columns),
                       values.begin() + static_cast<std::ptrdiff_t>((first + n) * columns));
    // `head` and `tail` are joined around the rows as plain text, so `head` may open a parenthesis
    // that `tail` closes, as the version_installs statement does.
    db.Exec(head + " VALUES " + Placeholders(n, columns) + " " + tail, chunk);
  }
}

// One row of COPY's text format: tab between values, "\\N" for none, and the
// backslash, tab, line feed and carriage return of a value escaped.
void CopyRow(std::string& out, const Params& values) {
  bool first = true;
  for (const Param& v : values) {
    if (!first) out += '\t';
    first = false;
    // The marker for NULL is written unescaped. A value that really consists of a backslash and N
    // comes out with its backslash doubled, so the two stay distinct.
    if (!v) {
      out += "\\N";
      continue;
    }
    for (const char c : *v) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          out += c;
      }
    }
  }
  out += '\n';
}

std::string Text(std::int64_t n) {
  return std::to_string(n);
}

}  // namespace

// Called by commits_ with pointers to the waiting batches. A throw rolls back the rows and the
// totals of the whole group.
void PostgresStore::WriteGroup(const GroupCommit::Group& group) {
  Connection& db = *writer_;
  db.Transaction([&] {
    std::string events;
    Rollup rollup;
    for (const auto* batch : group) {
      for (const EventRow& e : *batch) {
        // The order of the values must match the column list of the COPY below; only sebep and
        // path may be NULL in the table.
        CopyRow(events, {Text(e.received), e.install, e.kod, e.ts, e.surum, Text(e.apk),
                         Text(e.shellBuild), e.platform, e.sebep, e.path});
        rollup.Add(e);
      }
    }
    db.Copy(
        "COPY events(received, install, kod, ts, surum, apk, shell_build, platform, sebep, "
        "path) FROM STDIN",
        events);
    // Each list is flattened in the column order of its INSERT below.
    Params codes, platforms, versions, installs, hours;
    for (const auto& [key, n] : rollup.codes)
      codes.insert(codes.end(), {key.first, key.second, Text(n)});
    for (const auto& [key, n] : rollup.platforms) {
      platforms.insert(platforms.end(),
                       {std::get<0>(key), std::get<1>(key), Text(std::get<2>(key)), Text(n)});
    }
    for (const auto& [version, at] : rollup.firstSeen)
      versions.insert(versions.end(), {version, Text(at)});
    for (const auto& [version, install] : rollup.installs)
      installs.insert(installs.end(), {version, install});
    for (const auto& [key, p] : rollup.hours) {
      hours.insert(hours.end(), {Text(p.hour), p.version, Text(p.installs), Text(p.successes),
                                 Text(p.failures)});
    }
    // Adds to what is stored: a row with n = 40 and a group bringing 3 ends at 43.
    InsertRows(db, "INSERT INTO version_codes(version, kod, n)", 3, codes,
               "ON CONFLICT(version, kod) DO UPDATE SET n = version_codes.n + excluded.n");
    InsertRows(db, "INSERT INTO version_platforms(version, platform, shell_build, n)", 4, platforms,
               "ON CONFLICT(version, platform, shell_build) "
               "DO UPDATE SET n = version_platforms.n + excluded.n");
    // Must run before the version_installs statement, whose UPDATE reaches only versions that
    // already have a row. A new row starts with installations at its default of 0.
    InsertRows(db, "INSERT INTO versions(version, first_seen)", 2, versions,
               "ON CONFLICT(version) "
               "DO UPDATE SET first_seen = least(versions.first_seen, excluded.first_seen)");
    // An install counts once per version: only the pairs new to the table add to the count.
    InsertRows(db, "WITH fresh AS (INSERT INTO version_installs(version, install)", 2, installs,
               "ON CONFLICT DO NOTHING RETURNING version) "
               "UPDATE versions SET installations = versions.installations + f.n "
               "FROM (SELECT version, count(*) AS n FROM fresh GROUP BY version) f "
               "WHERE versions.version = f.version");
    InsertRows(db, "INSERT INTO hours(hour, version, installs, successes, failures)", 5, hours,
               "ON CONFLICT(hour, version) DO UPDATE SET "
               "installs = hours.installs + excluded.installs, "
               "successes = hours.successes + excluded.successes, "
               "failures = hours.failures + excluded.failures");
  });
}

std::string PostgresStore::AddTicket(const TicketRow& t) {
  std::int64_t id = 0;
  commits_.Exclusive([&] {
    // This single INSERT needs no explicit transaction, so the check that Transaction would make
    // is made here.
    writer_->Ensure();
    const auto r = writer_->Exec(
        "INSERT INTO tickets(received, install, konu, paket, platform, apk, shell_build, "
        "aciklama, tani) VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING id",
        {std::to_string(t.received), t.install, t.konu, t.paket, t.platform, std::to_string(t.apk),
         std::to_string(t.shellBuild), t.aciklama, t.tani});
    // The id comes from the table's sequence through RETURNING, and the ticket number is derived
    // from it once Exclusive has returned.
    id = r->Int(0, 0);
  });
  return TicketNumber(id);
}

HealthReport PostgresStore::Report(int hours) {
  std::lock_guard lock(readMutex_);
  HealthReport report;
  Connection& db = *reader_;
  // The isolation level has to be set before the transaction's first query, hence its place at the
  // top. Without it each SELECT could see newer commits than the one before, and the totals would
  // not fit together.
  db.Transaction([&] {
    // One snapshot for every table of the report.
    db.Exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY");
    std::map<std::string, std::size_t> index;
    const auto versions = db.Exec(
        "SELECT version, first_seen, installations FROM versions "
        "ORDER BY first_seen DESC, version DESC");
    for (int i = 0; i < versions->Rows(); ++i) {
      // Holds positions, not pointers, because the vector may move its elements while it grows.
      index[versions->Text(i, 0)] = report.versions.size();
      VersionHealth v;
      v.version = versions->Text(i, 0);
      v.firstSeen = versions->Int(i, 1);
      v.installations = versions->Int(i, 2);
      report.versions.push_back(std::move(v));
    }
    const auto codes = db.Exec("SELECT version, kod, n FROM version_codes");
    for (int i = 0; i < codes->Rows(); ++i) {
      const auto it = index.find(codes->Text(i, 0));
      if (it != index.end())
        FoldCode(report.versions[it->second], codes->Text(i, 1), codes->Int(i, 2));
    }
    const auto platforms =
        db.Exec("SELECT version, platform, shell_build, n FROM version_platforms");
    for (int i = 0; i < platforms->Rows(); ++i) {
      const auto it = index.find(platforms->Text(i, 0));
      if (it == index.end()) continue;
      VersionHealth& v = report.versions[it->second];
      // Rows are split by platform and shell build, so each count goes into two sums. Rows
      // (android, 7, 3) and (android, 8, 2) give android 5, build "7" 3 and build "8" 2.
      v.platforms[platforms->Text(i, 1)] += platforms->Int(i, 3);
      v.shellBuilds[platforms->Text(i, 2)] += platforms->Int(i, 3);
    }
    // Rounds down to the full hour, then goes back `hours` hours. With now = 100000 and hours = 24
    // the cut-off is 97200 - 86400 = 10800, and an hour equal to it is included.
    const std::int64_t now = std::time(nullptr);
    const auto chart = db.Exec(
        "SELECT hour, version, installs, successes, failures FROM hours WHERE hour >= $1 "
        "ORDER BY hour, version",
        {std::to_string(now - now % 3600 - std::int64_t{hours} * 3600)});
    for (int i = 0; i < chart->Rows(); ++i) {
      report.chart.push_back({chart->Int(i, 0), chart->Text(i, 1), chart->Int(i, 2),
                              chart->Int(i, 3), chart->Int(i, 4)});
    }
  });
  return report;
}

std::vector<TicketRow> PostgresStore::Tickets(std::size_t most) {
  std::lock_guard lock(readMutex_);
  reader_->Ensure();
  const auto r = reader_->Exec(std::string(kTicketColumns) + "ORDER BY id DESC LIMIT $1",
                               {std::to_string(most)});
  std::vector<TicketRow> out;
  for (int i = 0; i < r->Rows(); ++i) out.push_back(ReadTicket(*r, i));
  return out;
}

std::optional<TicketRow> PostgresStore::Ticket(std::int64_t id) {
  std::lock_guard lock(readMutex_);
  reader_->Ensure();
  const auto r = reader_->Exec(std::string(kTicketColumns) + "WHERE id = $1", {std::to_string(id)});
  // `id` is the primary key, so there is one row or none.
  if (!r->Rows()) return std::nullopt;
  return ReadTicket(*r, 0);
}

}  // namespace zarnovel::api
