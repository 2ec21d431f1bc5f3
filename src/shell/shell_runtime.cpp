#include "shell/shell_runtime.hpp"

#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/main_thread_context.hpp"

namespace zarnovel {
namespace {

struct State {
  ShellRuntime* instance = nullptr;
  Event<bool> pauseChanged;
  Event<bool> focusChanged;
  Event<> quitting;
  Event<> backPressed;
  // Guards pending, the one member that other threads touch through Post.
  std::mutex pendingLock;
  std::deque<ShellRuntime::Action> pending;
  std::vector<ShellRuntime::Action> draining;  // main thread only
};

State& S() {
  static State state;
  return state;
}

// The runner's queue is the main thread's synchronization context from the
// start of the process: tasks completed before the first runner exists still
// have their continuations drained by it.
const struct InstallQueue {
  InstallQueue() { platform::MainThreadContext::Install(&ShellRuntime::Post); }
} kInstallQueue;

const platform::ResetHook kReset{[] {
  auto& s = S();
  s.instance = nullptr;
  s.pauseChanged.Clear();
  s.focusChanged.Clear();
  s.quitting.Clear();
  s.backPressed.Clear();
  std::lock_guard lock(s.pendingLock);
  s.pending.clear();
  s.draining.clear();
}};

}  // namespace

void ShellRuntime::Ensure() {
  auto& s = S();
  if (s.instance && !s.instance->destroyed()) return;
  auto* engine = platform::Engine::TryCurrent();
  // Without an engine, or in the editor, no runner is made, so Calistir must check Instance()
  // again and may drop its routine.
  if (!engine || engine->app.isEditor) return;
  auto& object = engine->world.CreateObject(kObjectName);
  object.DontDestroyOnLoad();
  object.AddComponent<ShellRuntime>();
}

void ShellRuntime::Calistir(Routine akis) {
  if (!akis) return;
  Ensure();
  if (auto* runner = Instance()) runner->runner().Start(std::move(akis));
}

void ShellRuntime::Post(Action action) {
  if (!action) return;
  // Post does not create a runner; the action stays queued until one updates.
  auto& s = S();
  std::lock_guard lock(s.pendingLock);
  s.pending.push_back(std::move(action));
}

Event<bool>& ShellRuntime::PauseChanged() {
  return S().pauseChanged;
}
Event<bool>& ShellRuntime::FocusChanged() {
  return S().focusChanged;
}
Event<>& ShellRuntime::Quitting() {
  return S().quitting;
}
Event<>& ShellRuntime::BackPressed() {
  return S().backPressed;
}

ShellRuntime* ShellRuntime::Instance() {
  auto* i = S().instance;
  return i && !i->destroyed() ? i : nullptr;
}

void ShellRuntime::Awake() {
  auto& s = S();
  if (s.instance && s.instance != this && !s.instance->destroyed()) {
    // A second runner never survives.
    gameObject().world().DestroyImmediate(*this);
    return;
  }
  s.instance = this;
}

void ShellRuntime::OnDestroy() {
  auto& s = S();
  // A duplicate destroyed by Awake also comes through here and must not unregister the surviving
  // runner.
  if (s.instance == this) s.instance = nullptr;
}

void ShellRuntime::Drain() {
  auto& s = S();
  {
    // The lock covers only the move into draining. The actions run after it is released, because
    // one that calls Post would otherwise lock the same mutex twice.
    std::lock_guard lock(s.pendingLock);
    if (s.pending.empty()) return;
    s.draining.reserve(s.pending.size());
    for (auto& a : s.pending) s.draining.push_back(std::move(a));
    s.pending.clear();
  }
  auto& console = platform::Engine::Current().console;
  // By index: an action may post more work, which waits for the next drain.
  for (std::size_t i = 0; i < s.draining.size(); ++i) {
    // Each action has its own try block, so a failing one does not keep the rest from running.
    try {
      s.draining[i]();
    } catch (...) {
      console.Warning("[ShellRuntime] kuyruk işi düştü: " + FullText(std::current_exception()));
    }
  }
  s.draining.clear();
}

namespace {

// The shell's own handlers and the game's share these events: a game handler
// that throws is reported as an exception (the crash channel sees it) and the
// handlers after it still run, the loader's stop of the game among them.
void ReportHandlerFailure(std::exception_ptr error) {
  platform::Engine::Current().console.Exception(error);
}

}  // namespace

void ShellRuntime::Update() {
  // Draining comes first, so work posted earlier is done before the back key handlers run.
  Drain();
  auto& system = platform::Engine::Current().system;
  if (system.keyboardPresent && system.GetKeyDown(platform::Key::Escape))
    S().backPressed.RaiseEach(ReportHandlerFailure);
}

void ShellRuntime::OnApplicationPause(bool paused) {
  S().pauseChanged.RaiseEach(ReportHandlerFailure, paused);
}
void ShellRuntime::OnApplicationFocus(bool hasFocus) {
  S().focusChanged.RaiseEach(ReportHandlerFailure, hasFocus);
}
void ShellRuntime::OnApplicationQuit() {
  S().quitting.RaiseEach(ReportHandlerFailure);
}

}  // namespace zarnovel
