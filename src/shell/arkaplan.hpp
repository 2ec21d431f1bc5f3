#pragma once
// Runs one piece of work on its own thread while a stepped routine waits for
// it: the routine polls IsDone() once per frame (`co_await work;`) and reads the
// result after it. Destroying the object asks the work to stop and joins it,
// so a stopped routine never leaves a thread writing into freed memory.
//
// For work that touches no shell state (files, digests, parsing): what the
// main thread owns is read before and written after.

#include <atomic>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace zarnovel {

template <class T>
class Arkaplan {
 public:
  template <class F>
  explicit Arkaplan(F is)
      : thread_([this, is = std::move(is)](std::stop_token stop) mutable {
          sonuc_.emplace(is(stop));
          bitti_.store(true, std::memory_order_release);
        }) {}
  Arkaplan(const Arkaplan&) = delete;
  Arkaplan& operator=(const Arkaplan&) = delete;

  bool IsDone() const { return bitti_.load(std::memory_order_acquire); }
  T& Sonuc() { return *sonuc_; }

 private:
  std::atomic<bool> bitti_{false};
  std::optional<T> sonuc_;
  std::jthread thread_;  // declared last: joined before the members it writes go away
};

}  // namespace zarnovel
