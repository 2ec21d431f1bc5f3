/*
 * A request queues a record that lives on its own stack, and whichever request finds no writer
 * active takes the whole queue and writes it with the mutex released. The writing_ flag, not the
 * mutex, keeps groups and Exclusive's work apart. Whoever clears it must notify, since the others
 * sleep until then.
 */
#include "api/group_commit.hpp"

#include <string>

namespace zarnovel::api {

struct GroupCommit::Waiting {
  const std::vector<EventRow>* events;
  bool done = false;
  std::string error;
};

void GroupCommit::Submit(const std::vector<EventRow>& events) {
  if (events.empty()) return;
  Waiting me{&events, false, {}};
  std::unique_lock lock(mutex_);
  waiting_.push_back(&me);
  while (!me.done) {
    if (writing_) {
      written_.wait(lock);
      continue;
    }
    // Nobody writes: this request writes every waiting one, itself included.
    writing_ = true;
    // Swapping empties the queue under the lock, so requests arriving during the write form the
    // next group.
    std::vector<Waiting*> taken;
    taken.swap(waiting_);
    lock.unlock();
    Group group;
    for (const Waiting* w : taken) group.push_back(w->events);
    std::string error;
    try {
      writer_(group);
    } catch (const std::exception& e) {
      error = e.what();
    }
    lock.lock();
    for (Waiting* w : taken) {
      w->done = true;
      w->error = error;
    }
    writing_ = false;
    written_.notify_all();
  }
  if (!me.error.empty()) throw StoreUnavailable(me.error);
}

void GroupCommit::Exclusive(const std::function<void()>& work) {
  std::unique_lock lock(mutex_);
  written_.wait(lock, [&] { return !writing_; });
  writing_ = true;
  lock.unlock();
  // The exception is held until writing_ is cleared; otherwise later callers would wait forever.
  std::exception_ptr failure;
  try {
    work();
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  writing_ = false;
  written_.notify_all();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zarnovel::api
