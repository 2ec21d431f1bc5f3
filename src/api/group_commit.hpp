#pragma once
// Group commit: requests that arrive while a transaction is being written wait
// for it, and the first of them then writes all of theirs in one transaction.
// A store keeps one writer busy with few, large transactions, and every
// request still returns only once its own events are committed.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "api/health.hpp"

namespace zarnovel::api {

class GroupCommit {
 public:
  using Group = std::vector<const std::vector<EventRow>*>;
  // Writes one group in one transaction; throws StoreUnavailable to refuse it whole.
  using Writer = std::function<void(const Group&)>;

  explicit GroupCommit(Writer writer) : writer_(std::move(writer)) {}
  // Returns once `events` are committed; throws StoreUnavailable when their group was refused.
  void Submit(const std::vector<EventRow>& events);
  // Runs `work` while no group is being written (for the store's other writes).
  void Exclusive(const std::function<void()>& work);

 private:
  struct Waiting;
  Writer writer_;
  std::mutex mutex_;
  std::condition_variable written_;
  std::vector<Waiting*> waiting_;
  bool writing_ = false;
};

}  // namespace zarnovel::api
