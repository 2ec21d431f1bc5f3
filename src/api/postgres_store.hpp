#pragma once
// The store in a PostgreSQL database, given a libpq connection string: the
// way past one machine, with several API servers writing to one database.
// The server creates and upgrades the schema itself (one server at a time,
// under an advisory lock); events of requests that arrive together are written
// in one transaction, and rollups kept in the same transactions make the
// per-version figures a read of a few rows. A lost connection is opened again
// at the next call; until then every call throws StoreUnavailable.

#include <memory>
#include <mutex>
#include <string>

#include "api/group_commit.hpp"
#include "api/store.hpp"

namespace zarnovel::api {

class PostgresStore final : public Store {
 public:
  // Connects and brings the schema up to date. Throws StoreUnavailable.
  explicit PostgresStore(const std::string& conninfo);
  ~PostgresStore() override;
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

  void Append(const std::vector<EventRow>& events) override;
  std::string AddTicket(const TicketRow& ticket) override;
  HealthReport Report(int hours) override;
  std::vector<TicketRow> Tickets(std::size_t most) override;
  std::optional<TicketRow> Ticket(std::int64_t id) override;

  class Connection;

 private:
  void WriteGroup(const GroupCommit::Group& group);

  std::unique_ptr<Connection> writer_;
  std::unique_ptr<Connection> reader_;
  std::mutex readMutex_;
  GroupCommit commits_;
};

}  // namespace zarnovel::api
