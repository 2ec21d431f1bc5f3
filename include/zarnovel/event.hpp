#pragma once
// Multicast events whose handler list is replaced atomically, so handlers may be
// added and removed from any thread while another thread raises the event.
//
// The list is immutable once published; a change builds a new list and swaps
// it in when nobody changed it meanwhile (compare-and-swap, retried). The swap
// itself sits behind a tiny mutex rather than std::atomic<std::shared_ptr>:
// libstdc++ 12 implements that with a lock bit hidden in the pointer, which
// ThreadSanitizer cannot see and reports as a race. Raising only copies the
// pointer under the mutex; handlers never run under it.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zarnovel {

// Identifies one added handler; pass it back to Remove. Zero is never issued.
// Tokens are unique across every event of the program, so a token handed to the
// wrong event's Remove removes nothing there.
struct EventToken {
  std::uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  friend bool operator==(EventToken, EventToken) = default;
};

namespace detail {
inline std::uint64_t NextEventTokenId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace detail

template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  Event() : list_(std::make_shared<const List>()) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // An empty handler is ignored and yields an empty token.
  EventToken Add(Handler handler) {
    if (!handler) return {};
    EventToken token{detail::NextEventTokenId()};
    Replace([&](const List& old) {
      auto copy = std::make_shared<List>(old);
      copy->push_back({token.id, handler});
      return copy;
    });
    return token;
  }

  // Returns false when the token is not (or no longer) registered.
  bool Remove(EventToken token) {
    bool found = false;
    Replace([&](const List& old) {
      auto copy = std::make_shared<List>();
      copy->reserve(old.size());
      found = false;
      for (const auto& e : old) {
        if (e.id == token.id && !found) {
          found = true;
          continue;
        }
        copy->push_back(e);
      }
      return copy;
    });
    return found;
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    list_ = std::make_shared<const List>();
  }

  bool Empty() const { return Load()->empty(); }
  std::size_t Count() const { return Load()->size(); }

  // Handlers run in the order they were added, on the raising thread. A handler
  // added or removed while the event is being raised takes effect next time.
  void Raise(Args... args) const {
    auto snapshot = Load();
    for (const auto& e : *snapshot) e.handler(args...);
  }

  // Like Raise, but a handler that throws does not keep the later ones from
  // running: its failure goes to `onFailure(std::exception_ptr)` and the next
  // handler runs. For events whose handlers belong to different owners.
  template <class OnFailure>
  void RaiseEach(OnFailure&& onFailure, Args... args) const {
    auto snapshot = Load();
    for (const auto& e : *snapshot) {
      try {
        e.handler(args...);
      } catch (...) {
        onFailure(std::current_exception());
      }
    }
  }

 private:
  struct Entry {
    std::uint64_t id;
    Handler handler;
  };
  using List = std::vector<Entry>;

  std::shared_ptr<const List> Load() const {
    std::lock_guard lock(mutex_);
    return list_;
  }

  template <class Build>
  void Replace(Build build) {
    auto old = Load();
    for (;;) {
      std::shared_ptr<const List> next = build(*old);
      std::lock_guard lock(mutex_);
      if (list_ == old) {
        list_ = std::move(next);
        return;
      }
      old = list_;
    }
  }

  mutable std::mutex mutex_;
  std::shared_ptr<const List> list_;
};

}  // namespace zarnovel
