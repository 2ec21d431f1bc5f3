/*
 * Builds the engine from its parts, runs its frames and takes it down in dependency order. A
 * process-wide pointer, set and restored by EngineScope, lets free functions find the current
 * engine. The hooks in zarnovel::detail read that pointer and have a fallback when it is null.
 * Reset callbacks live in a separate list under their own mutex.
 */
#include "platform/engine.hpp"

#include <cassert>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/auth.hpp"
#include "platform/errors.hpp"
#include "platform/java.hpp"
#include "platform/ui.hpp"
#include "platform/web.hpp"

namespace zarnovel::platform {
namespace {

Engine* g_current = nullptr;

// Built on first use, so even another file's static initializer can register a reset.
std::mutex& ResetMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void()>>& Resets() {
  static std::vector<std::function<void()>> resets;
  return resets;
}

}  // namespace

Engine::Engine(EngineParts parts)
    : time(std::move(parts.realClock)),
      console(std::move(parts.consoleOutput)),
      folders(std::move(parts.folders)),
      app(std::move(parts.app)),
      resources(folders.resources),
      prefs_(std::move(parts.prefs)),
      web_(std::move(parts.web)),
      java_(std::move(parts.java)),
      messaging_(std::move(parts.messaging)),
      codeLoader_(std::move(parts.codeLoader)),
      ui_(std::make_unique<ui::Screen>()) {
  if (!prefs_) prefs_ = std::make_unique<MemoryPrefs>();
  // The factory gets an engine still under construction, so it runs after the console, web client
  // and prefs are set.
  if (parts.auth) auth_ = parts.auth(*this);
  if (!auth_) auth_ = MakeMissingAuthBackend();
}

Engine::~Engine() {
  // Components may still hold requests and Java references: they go first.
  world.Clear();
  auth_.reset();  // its requests belong to the web client
  ui_.reset();
  // Its thread stops before anything its listeners might reach goes.
  messaging_.reset();
  web_.reset();
  java_.reset();
  if (g_current == this) g_current = nullptr;
}

Engine& Engine::Current() {
  if (!g_current) throw std::logic_error("no engine is installed");
  return *g_current;
}

Engine* Engine::TryCurrent() {
  return g_current;
}

void Engine::Frame() {
  time.BeginFrame();
  system.BeginFrame();
  world.Update();
  // has_quit_ is set before the notification, so later frames that still see the request do not
  // repeat it.
  if (quit_requested_.load() && !has_quit_) {
    has_quit_ = true;
    world.NotifyQuit();
  }
  if (onRender) onRender();
}

// Scopes nest and must end in reverse order: with A then B installed, ending B brings back A.
EngineScope::EngineScope(Engine& engine) : previous_(g_current) {
  g_current = &engine;
}
EngineScope::~EngineScope() {
  g_current = previous_;
}

void RegisterReset(std::function<void()> reset) {
  std::lock_guard lock(ResetMutex());
  Resets().push_back(std::move(reset));
}

void ResetAllStatics() {
  std::vector<std::function<void()>> resets;
  {
    std::lock_guard lock(ResetMutex());
    // The callbacks run from a copy with the mutex released; one that calls RegisterReset would
    // otherwise lock it twice. Its addition waits for the next call.
    resets = Resets();
  }
  for (auto& r : resets) r();
}

}  // namespace zarnovel::platform

namespace zarnovel::detail {

double ScaledTimeNow() {
  auto* e = platform::Engine::TryCurrent();
  return e ? e->time.ScaledTime() : 0.0;
}
double RealTimeNow() {
  auto* e = platform::Engine::TryCurrent();
  return e ? e->time.RealtimeSinceStartup() : platform::SteadySeconds();
}
std::uint64_t FrameNow() {
  auto* e = platform::Engine::TryCurrent();
  return e ? e->time.FrameCount() : 0;
}
void ReportRoutineFailure(std::exception_ptr error) {
  if (auto* e = platform::Engine::TryCurrent()) e->console.Exception(error);
}

}  // namespace zarnovel::detail
