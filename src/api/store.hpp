#pragma once
// Where the API server keeps events and tickets. Every call is safe from many
// threads; a call that returns has its data stored durably.

#include <cstddef>
#include <optional>
#include <vector>

#include "api/health.hpp"

namespace zarnovel::api {

class Store {
 public:
  virtual ~Store() = default;
  // Stores a request's events, all or none. Throws StoreUnavailable.
  virtual void Append(const std::vector<EventRow>& events) = 0;
  // Stores a ticket and returns its number. Throws StoreUnavailable.
  virtual std::string AddTicket(const TicketRow& ticket) = 0;
  // The per-version figures and the chart of the last `hours` hours.
  virtual HealthReport Report(int hours) = 0;
  // The newest tickets, newest first.
  virtual std::vector<TicketRow> Tickets(std::size_t most) = 0;
  virtual std::optional<TicketRow> Ticket(std::int64_t id) = 0;
};

}  // namespace zarnovel::api
