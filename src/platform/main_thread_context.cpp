#include "platform/main_thread_context.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include "platform/engine.hpp"
#include "zarnovel/task.hpp"

namespace zarnovel::platform {
namespace {

struct State {
  std::mutex lock;
  MainThreadContext::Poster poster = nullptr;
  std::deque<MainThreadContext::Action> waiting;  // posted before a queue was installed
};

State& S() {
  static State state;
  return state;
}

// A test's leftovers never reach the next test's queue; the installed queue stays.
const ResetHook kReset{[] {
  auto& s = S();
  std::lock_guard lock(s.lock);
  s.waiting.clear();
}};

}  // namespace

void MainThreadContext::Post(Action action) {
  if (!action) return;
  Poster poster;
  {
    auto& s = S();
    std::lock_guard lock(s.lock);
    poster = s.poster;
    if (!poster) {
      s.waiting.push_back(std::move(action));
      return;
    }
  }
  // Outside the lock: the installed queue takes its own.
  poster(std::move(action));
}

void MainThreadContext::Install(Poster poster) {
  std::deque<Action> waiting;
  {
    auto& s = S();
    std::lock_guard lock(s.lock);
    s.poster = poster;
    if (poster) waiting.swap(s.waiting);
  }
  for (auto& action : waiting) poster(std::move(action));
}

}  // namespace zarnovel::platform

namespace zarnovel {

void PostToMainThread(std::function<void()> action) {
  platform::MainThreadContext::Post(std::move(action));
}

}  // namespace zarnovel
