#pragma once
// Stepped routines: C++20 coroutines advanced by the frame loop on a Runner.
//
//   Routine Fetch(Runner& r) {
//     co_await NextFrame();          // resume next frame
//     co_await WaitSeconds(1.5);     // scaled game time
//     co_await WaitRealtime(3);      // unscaled real time
//     co_await *request;             // anything with IsDone(), polled once per frame
//     co_await Other();              // runs Other to its end first
//   }
//
// A routine's first step runs inside Runner::Start. Stopping a routine, or
// destroying its runner, destroys the coroutine frames (the nested ones too),
// so RAII releases whatever the routine held at the point it was waiting.

#include <concepts>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <type_traits>
#include <utility>

#include "zarnovel/task.hpp"

namespace zarnovel {

class Runner;

namespace detail {

// Clocks of the engine that drives the routines; provided by the platform layer.
double ScaledTimeNow();
double RealTimeNow();
std::uint64_t FrameNow();
// Where a routine's unhandled failure is reported (the console, as an exception).
void ReportRoutineFailure(std::exception_ptr error);
// The frame loop's list of runners it advances by itself (FrameRunner).
void AttachFrameRunner(Runner* runner);
void DetachFrameRunner(Runner* runner);

struct Wait {
  enum class Kind { None, NextFrame, Scaled, Realtime, Until } kind = Kind::None;
  double until = 0;
  std::uint64_t frame = 0;
  std::function<bool()> ready;

  bool Satisfied() const;
};

// Shared by every frame of one started routine: which frame runs next and what it waits for.
struct RoutineRoot {
  std::coroutine_handle<> leaf;
  Wait wait;
};

}  // namespace detail

class [[nodiscard]] Routine {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  struct promise_type {
    detail::RoutineRoot* root = nullptr;
    std::coroutine_handle<> parent;
    std::exception_ptr error;

    Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct Final {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(Handle h) noexcept {
          auto& p = h.promise();
          if (p.parent) {
            p.root->leaf = p.parent;
            return p.parent;
          }
          return std::noop_coroutine();
        }
        void await_resume() noexcept {}
      };
      return Final{};
    }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { error = std::current_exception(); }
  };

  Routine() = default;
  Routine(Routine&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      Reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { Reset(); }

  explicit operator bool() const { return static_cast<bool>(handle_); }

  // Awaiting a routine from another routine runs it to its end first; it
  // continues at once when the nested routine finishes without waiting.
  bool await_ready() const noexcept { return !handle_ || handle_.done(); }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept {
    auto& child = handle_.promise();
    child.root = awaiting.promise().root;
    child.parent = awaiting;
    child.root->leaf = handle_;
    return handle_;
  }
  void await_resume() {
    if (handle_ && handle_.promise().error) std::rethrow_exception(handle_.promise().error);
  }

 private:
  friend class Runner;
  explicit Routine(Handle h) : handle_(h) {}
  void Reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  Handle handle_;
};

namespace detail {

// Suspends the awaiting routine until `wait` is satisfied.
struct WaitAwaiter {
  Wait wait;
  bool await_ready() const { return wait.kind == Wait::Kind::Until && wait.ready(); }
  void await_suspend(Routine::Handle h) {
    h.promise().root->leaf = h;
    h.promise().root->wait = std::move(wait);
  }
  void await_resume() const noexcept {}
};

}  // namespace detail

inline detail::WaitAwaiter NextFrame() {
  return {{detail::Wait::Kind::NextFrame, 0, detail::FrameNow(), {}}};
}
inline detail::WaitAwaiter WaitSeconds(double seconds) {
  return {{detail::Wait::Kind::Scaled, detail::ScaledTimeNow() + seconds, detail::FrameNow(), {}}};
}
inline detail::WaitAwaiter WaitRealtime(double seconds) {
  return {{detail::Wait::Kind::Realtime, detail::RealTimeNow() + seconds, detail::FrameNow(), {}}};
}
// Polled once per frame; continues at once when already true.
inline detail::WaitAwaiter WaitUntil(std::function<bool()> ready) {
  return {{detail::Wait::Kind::Until, 0, detail::FrameNow(), std::move(ready)}};
}

// Anything that reports completion through IsDone() (web requests, tasks, ...)
// can be awaited directly; it is polled once per frame.
template <class T>
concept Pollable = requires(const T& t) {
  { t.IsDone() } -> std::convertible_to<bool>;
};

namespace detail {
template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<Task<T>> : std::true_type {};
}  // namespace detail

template <Pollable T>
requires(!detail::IsTask<std::remove_cv_t<T>>::value) detail::WaitAwaiter operator co_await(
    T& pollable) {
  return WaitUntil([p = &pollable] { return p->IsDone(); });
}

// Awaiting a task in a routine yields its value or rethrows its failure.
template <class T>
auto operator co_await(const Task<T>& task) {
  struct Awaiter {
    Task<T> task;
    detail::WaitAwaiter wait;
    bool await_ready() { return task.IsDone(); }
    void await_suspend(Routine::Handle h) { wait.await_suspend(h); }
    decltype(auto) await_resume() const { return task.Result(); }
  };
  return Awaiter{task, WaitUntil([task] { return task.IsDone(); })};
}

// Identifies a routine started on a runner.
struct RoutineId {
  std::uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  friend bool operator==(RoutineId, RoutineId) = default;
};

// Hosts routines and advances them once per frame. Destroying it destroys every routine.
class Runner {
 public:
  Runner() = default;
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;
  ~Runner();

  // Runs the routine's first step now; returns an empty id when it finished in that step.
  RoutineId Start(Routine routine);
  // Stops a routine; a routine may stop itself. Unknown ids are ignored.
  void Stop(RoutineId id);
  void StopAll();
  bool Running(RoutineId id) const;
  std::size_t Count() const;

  // Resumes every routine whose wait is over. Called by the frame loop.
  void Tick();

 private:
  struct Entry {
    RoutineId id;
    Routine routine;
    std::unique_ptr<detail::RoutineRoot> root;
    bool stopped = false;
    bool running = false;
  };
  // Resumes one routine; returns true when it has ended (finished, failed or stopped).
  bool Step(Entry& entry);

  std::list<Entry> entries_;
  std::uint64_t next_id_ = 1;
  bool ticking_ = false;
};

// A runner the frame loop advances by itself, once per frame after the engine's
// own components: for a game, or a service it creates, that has no component to
// run routines on (the room bridge, for one, runs its routines on the runner it is
// given). Create and destroy it on the main thread; destroying it stops its
// routines. A plain Runner is advanced only by whoever owns it.
class FrameRunner : public Runner {
 public:
  FrameRunner() { detail::AttachFrameRunner(this); }
  ~FrameRunner() { detail::DetachFrameRunner(this); }
  FrameRunner(const FrameRunner&) = delete;
  FrameRunner& operator=(const FrameRunner&) = delete;
};

}  // namespace zarnovel
