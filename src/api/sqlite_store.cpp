/*
 * Keeps events, tickets and per-version totals in a single SQLite file through two connections,
 * one for writing and one for reading. Append passes its batch to commits_, which calls WriteGroup
 * back with a group of batches; events and totals are then written in one transaction. AddTicket
 * uses the same writer_ and so goes through commits_ as well. Report, Tickets and Ticket hold
 * readMutex_ while they use reader_. The constructor brings the schema up to date on writer_
 * before it opens reader_.
 */
#include "api/sqlite_store.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>

namespace zarnovel::api {

// One connection and the statements prepared on it.
struct SqliteStore::Db {
  sqlite3* db = nullptr;
  // close_v2 accepts a null handle, and also one from a failed open, which SQLite still expects to
  // be closed.
  ~Db() { sqlite3_close_v2(db); }

  [[noreturn]] void Fail(const std::string& what) const {
    throw StoreUnavailable(what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
  }
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      // The message is SQLite's own allocation, so it is copied and freed before the throw.
      const std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      throw StoreUnavailable(std::string("sqlite: ") + message);
    }
  }
};

namespace {

// A prepared statement, finalised on every path. Values are only ever bound.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // `sql` is read up to its terminating zero. A failed prepare leaves stmt_ null, so there is
    // nothing to finalise when the constructor throws.
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      throw StoreUnavailable(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, const std::string& text) {
    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary
    // such as std::to_string(...) may be bound.
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, const std::optional<std::string>& text) {
    if (text) return Bind(i, *text);
    // Bindings survive a reset, so NULL has to be bound explicitly; otherwise an event without a
    // value would be stored with that of the row before it.
    sqlite3_bind_null(stmt_, i);
    return *this;
  }
  Statement& Bind(int i, std::int64_t n) {
    sqlite3_bind_int64(stmt_, i, n);
    return *this;
  }
  // Runs a statement that returns no rows, ready to be bound again.
  void Run() {
    const int rc = sqlite3_step(stmt_);
    // Reset comes before the check so that the statement is reset after a failure too. SQLite does
    // not accept new bindings on a statement that has been stepped and not reset.
    sqlite3_reset(stmt_);
    if (rc != SQLITE_DONE) throw StoreUnavailable(std::string("sqlite: ") + sqlite3_errmsg(db_));
  }
  // Moves to the next row and returns false at the end. Text and Int are valid only after it has
  // returned true.
  bool Row() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) throw StoreUnavailable(std::string("sqlite: ") + sqlite3_errmsg(db_));
    return false;
  }
  std::string Text(int col) const {
    // The text is fetched before its length, because the fetch may convert the value and change
    // the byte count. The length keeps zero bytes inside a value; NULL reads as "".
    const auto* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// kSchema[v] leads from version v to v + 1. Raise this together with a new last step, or the
// assertion below stops the build.
constexpr int kSchemaVersion = 1;

// Each step upgrades the schema by one version; a new database runs them all.
constexpr const char* kSchema[] = {
    R"(CREATE TABLE events(
         id INTEGER PRIMARY KEY, received INTEGER NOT NULL, install TEXT NOT NULL,
         kod TEXT NOT NULL, ts TEXT NOT NULL, surum TEXT NOT NULL, apk INTEGER NOT NULL,
         shell_build INTEGER NOT NULL, platform TEXT NOT NULL, sebep TEXT, path TEXT);
       CREATE TABLE tickets(
         id INTEGER PRIMARY KEY, received INTEGER NOT NULL, install TEXT NOT NULL,
         konu TEXT NOT NULL, paket TEXT NOT NULL, platform TEXT NOT NULL, apk INTEGER NOT NULL,
         shell_build INTEGER NOT NULL, aciklama TEXT NOT NULL, tani TEXT NOT NULL);
       CREATE TABLE version_codes(version TEXT NOT NULL, kod TEXT NOT NULL, n INTEGER NOT NULL,
         PRIMARY KEY(version, kod)) WITHOUT ROWID;
       CREATE TABLE version_platforms(version TEXT NOT NULL, platform TEXT NOT NULL,
         shell_build INTEGER NOT NULL, n INTEGER NOT NULL,
         PRIMARY KEY(version, platform, shell_build)) WITHOUT ROWID;
       CREATE TABLE version_installs(version TEXT NOT NULL, install TEXT NOT NULL,
         PRIMARY KEY(version, install)) WITHOUT ROWID;
       CREATE TABLE versions(version TEXT PRIMARY KEY, first_seen INTEGER NOT NULL,
         installations INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;
       CREATE TABLE hours(hour INTEGER NOT NULL, version TEXT NOT NULL,
         installs INTEGER NOT NULL, successes INTEGER NOT NULL, failures INTEGER NOT NULL,
         PRIMARY KEY(hour, version)) WITHOUT ROWID;)",
};
static_assert(std::size(kSchema) == kSchemaVersion);

// Reads by position, so it relies on the column order of kTicketColumns.
TicketRow ReadTicket(const Statement& s) {
  TicketRow t;
  t.id = s.Int(0);
  t.number = TicketNumber(t.id);
  t.received = s.Int(1);
  t.install = s.Text(2);
  t.konu = s.Text(3);
  t.paket = s.Text(4);
  t.platform = s.Text(5);
  t.apk = s.Int(6);
  t.shellBuild = s.Int(7);
  t.aciklama = s.Text(8);
  t.tani = s.Text(9);
  return t;
}

constexpr const char* kTicketColumns =
    "SELECT id, received, install, konu, paket, platform, apk, shell_build, aciklama, tani "
    "FROM tickets ";

}  // namespace

std::unique_ptr<SqliteStore::Db> SqliteStore::Open(const std::filesystem::path& file, bool create) {
  // Owned from the start, so the handle is closed when Fail throws, after the message has been
  // read from it.
  auto db = std::make_unique<SqliteStore::Db>();
  // NOMUTEX turns off SQLite's own locking of the connection. Callers must therefore never use one
  // connection from two threads at once, which commits_ and readMutex_ see to.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(file.c_str(), &db->db, flags, nullptr) != SQLITE_OK)
    db->Fail("cannot open " + file.string());
  sqlite3_busy_timeout(db->db, 5000);
  db->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  return db;
}

SqliteStore::SqliteStore(const std::filesystem::path& file)
    : commits_([this](const GroupCommit::Group& group) { WriteGroup(group); }) {
  writer_ = Open(file, true);
  Db& db = *writer_;
  // IMMEDIATE takes the write lock before the version is read, so a second process starting on the
  // same file waits here and then finds the schema already upgraded.
  db.Exec("BEGIN IMMEDIATE");
  try {
    db.Exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    int version = 0;
    {
      // The block finalises this SELECT before the schema steps run. No row means a new database,
      // and the version stays 0.
      Statement read(db.db, "SELECT value FROM meta WHERE key = 'schema'");
      if (read.Row()) version = std::stoi(read.Text(0));
    }
    if (version > kSchemaVersion) {
      throw StoreUnavailable("the database " + file.string() + " has schema " +
                             std::to_string(version) + ", newer than this server's " +
                             std::to_string(kSchemaVersion));
    }
    // A step may hold several statements; Exec runs them in order and stops at the first that
    // fails, after which the handler below undoes them all.
    for (; version < kSchemaVersion; ++version) db.Exec(kSchema[version]);
    Statement write(db.db,
                    "INSERT INTO meta(key, value) VALUES('schema', ?1) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    write.Bind(1, std::to_string(kSchemaVersion)).Run();
    db.Exec("COMMIT");
  } catch (...) {
    // Called directly so that its result is ignored: SQLite may already have rolled back by
    // itself, and the first error is the one to pass on.
    sqlite3_exec(db.db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // Opened without the create flag, since the file exists once the commit above is done.
  reader_ = Open(file, false);
}

// Stands here because deleting a Db needs its full definition, which only this file has.
SqliteStore::~SqliteStore() = default;

void SqliteStore::Append(const std::vector<EventRow>& events) {
  commits_.Submit(events);
}

void SqliteStore::WriteGroup(const GroupCommit::Group& group) {
  Db& db = *writer_;
  // Takes the write lock up front, so any wait for another process comes before the first row is
  // written. The Statements live inside the try block and are finalised before a rollback runs.
  db.Exec("BEGIN IMMEDIATE");
  try {
    // Prepared once and run for each event; all ten parameters are bound anew each time, as old
    // bindings would otherwise stay.
    Statement insert(db.db,
                     "INSERT INTO events(received, install, kod, ts, surum, apk, shell_build, "
                     "platform, sebep, path) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    Rollup rollup;
    for (const auto* events : group) {
      for (const EventRow& e : *events) {
        insert.Bind(1, e.received).Bind(2, e.install).Bind(3, e.kod).Bind(4, e.ts);
        insert.Bind(5, e.surum).Bind(6, e.apk).Bind(7, e.shellBuild).Bind(8, e.platform);
        insert.Bind(9, e.sebep).Bind(10, e.path).Run();
        rollup.Add(e);
      }
    }
    Statement codes(db.db,
                    "INSERT INTO version_codes(version, kod, n) VALUES(?1, ?2, ?3) "
                    "ON CONFLICT(version, kod) DO UPDATE SET n = n + excluded.n");
    // The keys are merged over the whole group, so a version and kod found in many events cost one
    // upsert. A stored n of 40 and 3 more give 43.
    for (const auto& [key, n] : rollup.codes)
      codes.Bind(1, key.first).Bind(2, key.second).Bind(3, n).Run();
    Statement platforms(db.db,
                        "INSERT INTO version_platforms(version, platform, shell_build, n) "
                        "VALUES(?1, ?2, ?3, ?4) ON CONFLICT(version, platform, shell_build) "
                        "DO UPDATE SET n = n + excluded.n");
    for (const auto& [key, n] : rollup.platforms) {
      platforms.Bind(1, std::get<0>(key)).Bind(2, std::get<1>(key)).Bind(3, std::get<2>(key));
      platforms.Bind(4, n).Run();
    }
    // Comes before the install count, because that UPDATE changes nothing for a version without a
    // row. first_seen only moves back: 1000 stored and 900 arriving give 900.
    Statement versions(db.db,
                       "INSERT INTO versions(version, first_seen) VALUES(?1, ?2) "
                       "ON CONFLICT(version) DO UPDATE SET first_seen = "
                       "min(first_seen, excluded.first_seen)");
    for (const auto& [version, at] : rollup.firstSeen) versions.Bind(1, version).Bind(2, at).Run();
    Statement installs(db.db,
                       "INSERT INTO version_installs(version, install) VALUES(?1, ?2) "
                       "ON CONFLICT DO NOTHING");
    Statement counted(db.db,
                      "UPDATE versions SET installations = installations + 1 WHERE version = ?1");
    for (const auto& [version, install] : rollup.installs) {
      installs.Bind(1, version).Bind(2, install).Run();
      // sqlite3_changes tells about the latest INSERT or UPDATE, so it is read right after the
      // insert. It is 0 when the pair was already there, and an install seen before is not counted
      // again.
      if (sqlite3_changes(db.db) > 0) counted.Bind(1, version).Run();
    }
    Statement hours(db.db,
                    "INSERT INTO hours(hour, version, installs, successes, failures) "
                    "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(hour, version) DO UPDATE SET "
                    "installs = installs + excluded.installs, "
                    "successes = successes + excluded.successes, "
                    "failures = failures + excluded.failures");
    for (const auto& [key, p] : rollup.hours) {
      hours.Bind(1, p.hour).Bind(2, p.version).Bind(3, p.installs).Bind(4, p.successes);
      hours.Bind(5, p.failures).Run();
    }
    db.Exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db.db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::string SqliteStore::AddTicket(const TicketRow& t) {
  std::int64_t id = 0;
  commits_.Exclusive([&] {
    Statement insert(writer_->db,
                     "INSERT INTO tickets(received, install, konu, paket, platform, apk, "
                     "shell_build, aciklama, tani) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    insert.Bind(1, t.received).Bind(2, t.install).Bind(3, t.konu).Bind(4, t.paket);
    insert.Bind(5, t.platform).Bind(6, t.apk).Bind(7, t.shellBuild).Bind(8, t.aciklama);
    insert.Bind(9, t.tani).Run();
    // The id column is an alias of the rowid. The value belongs to the connection and the next
    // insert on it replaces it, so it is read while still inside Exclusive.
    id = sqlite3_last_insert_rowid(writer_->db);
  });
  return TicketNumber(id);
}

HealthReport SqliteStore::Report(int hours) {
  std::lock_guard lock(readMutex_);
  Db& db = *reader_;
  // A plain BEGIN takes no lock yet; the first SELECT fixes the snapshot, and the later ones read
  // from the same state even if a group is committed meanwhile.
  db.Exec("BEGIN");
  HealthReport report;
  try {
    std::map<std::string, std::size_t> index;
    Statement versions(db.db,
                       "SELECT version, first_seen, installations FROM versions "
                       "ORDER BY first_seen DESC, version DESC");
    while (versions.Row()) {
      // Maps a version to its position in the list, so the rows of the next two queries find their
      // entry. Rows whose version is not in the list are skipped.
      index[versions.Text(0)] = report.versions.size();
      VersionHealth v;
      v.version = versions.Text(0);
      v.firstSeen = versions.Int(1);
      v.installations = versions.Int(2);
      report.versions.push_back(std::move(v));
    }
    Statement codes(db.db, "SELECT version, kod, n FROM version_codes");
    while (codes.Row()) {
      const auto it = index.find(codes.Text(0));
      if (it != index.end()) FoldCode(report.versions[it->second], codes.Text(1), codes.Int(2));
    }
    Statement platforms(db.db, "SELECT version, platform, shell_build, n FROM version_platforms");
    while (platforms.Row()) {
      const auto it = index.find(platforms.Text(0));
      if (it == index.end()) continue;
      VersionHealth& v = report.versions[it->second];
      // Each row counts towards its platform and its shell build: (android, 7, 3) and (android, 8,
      // 2) make android 5, "7" 3 and "8" 2.
      v.platforms[platforms.Text(1)] += platforms.Int(3);
      v.shellBuilds[std::to_string(platforms.Int(2))] += platforms.Int(3);
    }
    const std::int64_t now = std::time(nullptr);
    Statement chart(db.db,
                    "SELECT hour, version, installs, successes, failures FROM hours "
                    "WHERE hour >= ?1 ORDER BY hour, version");
    // The start of the current hour minus `hours` hours, inclusive. For now = 7384 and hours = 1
    // that is 7200 - 3600 = 3600.
    chart.Bind(1, now - now % 3600 - std::int64_t{hours} * 3600);
    while (chart.Row()) {
      report.chart.push_back(
          {chart.Int(0), chart.Text(1), chart.Int(2), chart.Int(3), chart.Int(4)});
    }
  } catch (...) {
    sqlite3_exec(db.db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // Ends the read transaction once the try block has finalised its statements. Left open, it would
  // hold the old snapshot and the next BEGIN on reader_ would fail.
  db.Exec("COMMIT");
  return report;
}

std::vector<TicketRow> SqliteStore::Tickets(std::size_t most) {
  std::lock_guard lock(readMutex_);
  // The joined text has to live only for this call, because SQLite keeps its own copy of a
  // prepared statement's text.
  Statement s(reader_->db, (std::string(kTicketColumns) + "ORDER BY id DESC LIMIT ?1").c_str());
  s.Bind(1, static_cast<std::int64_t>(most));
  std::vector<TicketRow> out;
  while (s.Row()) out.push_back(ReadTicket(s));
  return out;
}

std::optional<TicketRow> SqliteStore::Ticket(std::int64_t id) {
  std::lock_guard lock(readMutex_);
  Statement s(reader_->db, (std::string(kTicketColumns) + "WHERE id = ?1").c_str());
  s.Bind(1, id);
  // The primary key allows one match at most, so a single step decides between a ticket and
  // nullopt.
  if (!s.Row()) return std::nullopt;
  return ReadTicket(s);
}

}  // namespace zarnovel::api
