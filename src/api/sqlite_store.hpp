#pragma once
// The store in one SQLite file: write-ahead log, every commit synced, and the
// events of requests that arrive together written in one transaction (the
// first waiting request writes for all of them). Rollups kept in the same
// transactions make the per-version figures a read of a few rows.

#include <filesystem>
#include <memory>
#include <mutex>

#include "api/group_commit.hpp"
#include "api/store.hpp"

struct sqlite3;

namespace zarnovel::api {

class SqliteStore final : public Store {
 public:
  // Opens (creating or upgrading) the database. Throws StoreUnavailable.
  explicit SqliteStore(const std::filesystem::path& file);
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  void Append(const std::vector<EventRow>& events) override;
  std::string AddTicket(const TicketRow& ticket) override;
  HealthReport Report(int hours) override;
  std::vector<TicketRow> Tickets(std::size_t most) override;
  std::optional<TicketRow> Ticket(std::int64_t id) override;

 private:
  void WriteGroup(const GroupCommit::Group& group);

  struct Db;
  static std::unique_ptr<Db> Open(const std::filesystem::path& file, bool create);
  std::unique_ptr<Db> writer_;  // used by one writer at a time
  std::unique_ptr<Db> reader_;  // WAL readers do not wait for the writer
  std::mutex readMutex_;
  GroupCommit commits_;
};

}  // namespace zarnovel::api
