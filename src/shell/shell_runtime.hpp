#pragma once
// The shell's foothold in the frame loop: one runner object that survives scene
// loads, runs the shell's routines, drains actions handed in from other threads
// once per frame, and turns application notifications and the back key into events.
// A handler of those events that throws is reported on the console as an
// exception, and the handlers after it still run.

#include <functional>

#include "platform/world.hpp"
#include "zarnovel/event.hpp"
#include "zarnovel/routine.hpp"

namespace zarnovel {

class ShellRuntime final : public platform::Component {
 public:
  using Action = std::function<void()>;

  // Creates the runner object when there is no live runner and an engine runs.
  static void Ensure();
  // Starts a routine on the runner (creating it when needed); an empty routine is ignored.
  static void Calistir(Routine akis);
  // Queues an action for the main thread's next drain. Any thread; returns at once.
  static void Post(Action action);

  static Event<bool>& PauseChanged();
  static Event<bool>& FocusChanged();
  static Event<>& Quitting();
  static Event<>& BackPressed();

  // The live runner component, if any.
  static ShellRuntime* Instance();
  static constexpr const char* kObjectName = "ShellRuntime";

  void Awake() override;
  void Update() override;
  void OnDestroy() override;
  void OnApplicationPause(bool paused) override;
  void OnApplicationFocus(bool hasFocus) override;
  void OnApplicationQuit() override;

 private:
  static void Drain();
};

}  // namespace zarnovel
