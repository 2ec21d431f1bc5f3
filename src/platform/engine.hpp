#pragma once
// The engine as the shell sees it: one object that owns every platform facility.
// A host (or a test) builds one and installs it with EngineScope; the shell's
// static classes reach it through Engine::Current().

#include <atomic>
#include <functional>
#include <memory>

#include "platform/app_info.hpp"
#include "platform/console.hpp"
#include "platform/messaging.hpp"
#include "platform/prefs.hpp"
#include "platform/system.hpp"
#include "platform/time.hpp"
#include "platform/world.hpp"

namespace zarnovel::platform {

class WebClient;
class JavaVm;
class CodeLoaderBackend;
class AuthBackend;
class Engine;
namespace ui {
class Screen;
}

struct EngineParts {
  std::function<double()> realClock;  // seconds, monotonic
  Folders folders;
  AppIdentity app;
  std::unique_ptr<Prefs> prefs;
  std::unique_ptr<WebClient> web;
  std::unique_ptr<JavaVm> java;
  std::unique_ptr<CloudMessaging> messaging;      // none: no messaging SDK on this platform
  std::shared_ptr<CodeLoaderBackend> codeLoader;  // none: this platform loads no code
  Console::Output consoleOutput;
  // Made once the engine exists, so it can use the engine's web client and folders;
  // empty: no identity service on this platform.
  std::function<std::unique_ptr<AuthBackend>(Engine&)> auth;
};

class Engine {
 public:
  explicit Engine(EngineParts parts);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  static Engine& Current();
  static Engine* TryCurrent();

  Time time;
  Console console;
  System system;
  Folders folders;
  AppIdentity app;
  Resources resources;
  World world;

  Prefs& prefs() { return *prefs_; }
  WebClient& web() { return *web_; }
  JavaVm& java() { return *java_; }
  // The cloud messaging SDK, or null where there is none.
  CloudMessaging* messaging() { return messaging_.get(); }
  // How code is loaded here, or null where none is.
  CodeLoaderBackend* codeLoader() { return codeLoader_.get(); }
  AuthBackend& auth() { return *auth_; }
  ui::Screen& ui() { return *ui_; }

  // One frame: advance time, read input, update components and their routines,
  // run the render hook.
  void Frame();
  std::function<void()> onRender;

  // Application notifications, delivered to every component.
  void NotifyPause(bool paused) { world.NotifyPause(paused); }
  void NotifyFocus(bool hasFocus) { world.NotifyFocus(hasFocus); }
  // Asks the app to quit: at the end of the current frame components get
  // OnApplicationQuit, and the host's loop ends. Safe from any thread and signal handlers.
  void Quit() { quit_requested_.store(true); }
  bool quitRequested() const { return quit_requested_.load(); }
  bool hasQuit() const { return has_quit_; }

 private:
  friend class EngineScope;
  std::unique_ptr<Prefs> prefs_;
  std::unique_ptr<WebClient> web_;
  std::unique_ptr<JavaVm> java_;
  std::unique_ptr<CloudMessaging> messaging_;
  std::shared_ptr<CodeLoaderBackend> codeLoader_;
  std::unique_ptr<ui::Screen> ui_;
  std::unique_ptr<AuthBackend> auth_;
  std::atomic<bool> quit_requested_{false};
  bool has_quit_ = false;
};

// Makes an engine current for its lifetime (and restores the previous one).
class EngineScope {
 public:
  explicit EngineScope(Engine& engine);
  ~EngineScope();
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;

 private:
  Engine* previous_;
};

// Process-wide state of static classes registers a reset here, so each test starts clean.
void RegisterReset(std::function<void()> reset);
void ResetAllStatics();
// Use at namespace scope: `static const zarnovel::platform::ResetHook kReset{[] { ... }};`
struct ResetHook {
  explicit ResetHook(std::function<void()> reset) { RegisterReset(std::move(reset)); }
};

}  // namespace zarnovel::platform
