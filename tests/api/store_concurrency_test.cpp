// Many requests writing at once: each returns once its own events are
// committed, whichever request wrote the group they went in.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "api/sqlite_store.hpp"
#include "kit/temp_dir.hpp"

namespace zarnovel::api::testing {
namespace {

TEST(StoreConcurrency, EveryWriterReturnsWithItsEventsCommittedAndTicketsGetOneNumberEach) {
  testkit::TempDir dir{"zv-api-groups"};
  SqliteStore store(dir / "api.sqlite");
  constexpr int kWriters = 12, kBatches = 40, kEvents = 20, kTicketWriters = 4, kTickets = 10;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<std::string> numbers;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int b = 0; b < kBatches; ++b) {
        std::vector<EventRow> batch(kEvents);
        // Each writer has an install name of its own but all share one version, so the final
        // report must hold a single version with 12 installations and 12 * 40 * 20 = 9600
        // successes.
        for (auto& e : batch) {
          e.install = "i" + std::to_string(w);
          e.kod = "heartbeat";
          e.surum = "p1-c";
          e.received = 1798000000;
        }
        store.Append(batch);
        // What was answered is there to read, at once.
        ASSERT_GE(store.Report(48).versions.at(0).successes, kEvents);
      }
    });
  }
  for (int t = 0; t < kTicketWriters; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kTickets; ++i) {
        TicketRow ticket;
        ticket.tani = "{}";
        const std::string number = store.AddTicket(ticket);
        // Locked only after AddTicket has returned, so the tickets really are added concurrently
        // and just the set is guarded.
        std::lock_guard lock(mutex);
        EXPECT_TRUE(numbers.insert(number).second) << number;
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto report = store.Report(48);
  ASSERT_EQ(report.versions.size(), 1u);
  EXPECT_EQ(report.versions[0].successes, kWriters * kBatches * kEvents);
  EXPECT_EQ(report.versions[0].installations, kWriters);
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kTicketWriters * kTickets));
  EXPECT_EQ(store.Tickets(1000).size(), numbers.size());
}

}  // namespace
}  // namespace zarnovel::api::testing
