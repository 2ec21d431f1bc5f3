#pragma once
// One-shot asynchronous results. A TaskCompletionSource completes its Task once;
// later completions are ignored. Continuations never run inside the completing
// call: they are handed to the main thread's queue and run at its next drain.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace zarnovel {

// Hands an action to the main thread (the engine's synchronization context, which
// the host core backs with its runner's queue). Provided by the host.
void PostToMainThread(std::function<void()> action);

namespace detail {

template <class T>
struct TaskValue {
  std::optional<T> value;
};
template <>
struct TaskValue<void> {};

// A continuation gets the state it waited on only when it is handed to the main
// thread: a task that never completes is not kept alive by its own continuations.
template <class T>
class TaskState : public std::enable_shared_from_this<TaskState<T>> {
 public:
  using Continuation = std::function<void(const std::shared_ptr<TaskState>&)>;

  bool IsDone() const {
    std::lock_guard lock(mutex_);
    return done_;
  }
  std::exception_ptr Error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

  template <class... V>
  bool Complete(std::exception_ptr error, V&&... value) {
    std::vector<Continuation> continuations;
    {
      std::lock_guard lock(mutex_);
      if (done_) return false;
      done_ = true;
      error_ = std::move(error);
      if constexpr (!std::is_void_v<T>) {
        if (!error_) storage_.value.emplace(std::forward<V>(value)...);
      }
      continuations.swap(continuations_);
    }
    for (auto& c : continuations) Post(std::move(c));
    return true;
  }

  void OnDone(Continuation continuation) {
    {
      std::lock_guard lock(mutex_);
      if (!done_) {
        continuations_.push_back(std::move(continuation));
        return;
      }
    }
    Post(std::move(continuation));
  }

  // Only valid once done.
  decltype(auto) Get() const {
    std::lock_guard lock(mutex_);
    if (!done_) throw std::logic_error("task result read before completion");
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<T>) return static_cast<const T&>(*storage_.value);
  }

 private:
  mutable std::mutex mutex_;
  bool done_ = false;
  std::exception_ptr error_;
  TaskValue<T> storage_;
  std::vector<Continuation> continuations_;

  void Post(Continuation c) {
    PostToMainThread([self = this->shared_from_this(), c = std::move(c)] { c(self); });
  }
};

}  // namespace detail

template <class T>
class Task {
 public:
  Task() = default;

  bool Valid() const { return state_ != nullptr; }
  bool IsDone() const { return state_ && state_->IsDone(); }
  bool IsFaulted() const { return IsDone() && state_->Error() != nullptr; }
  std::exception_ptr Error() const { return state_ ? state_->Error() : nullptr; }

  // The value; rethrows the failure. Throws std::logic_error before completion
  // and on an empty task.
  decltype(auto) Result() const& { return State().Get(); }
  // On a temporary (`Call(...).Result()`) the value is copied out: the state may
  // end with the temporary.
  std::conditional_t<std::is_void_v<T>, void, T> Result() && {
    if constexpr (std::is_void_v<T>)
      State().Get();
    else
      return State().Get();
  }

  // Runs `continuation(task)` on the main thread after completion.
  void Then(std::function<void(const Task&)> continuation) const {
    if (!state_) throw std::logic_error("task has no state (default-constructed)");
    state_->OnDone([c = std::move(continuation)](const std::shared_ptr<detail::TaskState<T>>& s) {
      c(Task(s));
    });
  }

  template <class U = T>
  requires(!std::is_void_v<U>) static Task FromResult(U value) {
    Task t(std::make_shared<detail::TaskState<T>>());
    t.state_->Complete(nullptr, std::move(value));
    return t;
  }
  template <class U = T>
  requires std::is_void_v<U>
  static Task FromResult() {
    Task t(std::make_shared<detail::TaskState<T>>());
    t.state_->Complete(nullptr);
    return t;
  }
  static Task FromError(std::exception_ptr error) {
    Task t(std::make_shared<detail::TaskState<T>>());
    t.state_->Complete(std::move(error));
    return t;
  }

 private:
  template <class>
  friend class TaskCompletionSource;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  const detail::TaskState<T>& State() const {
    if (!state_) throw std::logic_error("task has no state (default-constructed)");
    return *state_;
  }
  std::shared_ptr<detail::TaskState<T>> state_;
};

template <class T>
class TaskCompletionSource {
 public:
  TaskCompletionSource() : state_(std::make_shared<detail::TaskState<T>>()) {}

  Task<T> GetTask() const { return Task<T>(state_); }

  // Each returns false when the task was already completed (the first completion counts).
  template <class... V>
  bool TrySetResult(V&&... value) {
    return state_->Complete(nullptr, std::forward<V>(value)...);
  }
  bool TrySetException(std::exception_ptr error) { return state_->Complete(std::move(error)); }
  template <class E>
  bool TrySetException(E error) {
    return TrySetException(std::make_exception_ptr(std::move(error)));
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace zarnovel
