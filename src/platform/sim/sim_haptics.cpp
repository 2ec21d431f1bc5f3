/*
 * Puts a haptics class on the simulated Java VM and lets C++ code steer and inspect it. The
 * constructor registers five static methods whose handlers share one State through a shared_ptr,
 * so they stay usable even if this object is destroyed before the VM. Each handler first counts
 * the call and throws a failure set for it; all but "init" then refuse to work until "init" has
 * been given an activity. The remaining functions read or change that same State under its mutex.
 */
#include "platform/sim/sim_haptics.hpp"

#include "platform/sim/sim_java.hpp"

namespace zarnovel::platform::sim {

SimHaptics::SimHaptics(SimJavaVm& vm) : state_(std::make_shared<State>()) {
  auto state = state_;
  // Counts the call and throws its failure while one is set.
  auto enter = [state](const std::string& method) {
    std::lock_guard g(state->mutex);
    ++state->calls[method];
    if (const auto it = state->failures.find(method); it != state->failures.end()) throw it->second;
  };
  // Returns a copy of the spec, so callers can use it after the mutex is released.
  auto initialised = [state] {
    std::lock_guard g(state->mutex);
    if (!state->activity)
      throw JavaException("java.lang.IllegalStateException", "HapticsBridge.init was not called");
    return state->spec;
  };
  vm.DefineClass(BridgeClass)
      .StaticMethod("init",
                    [state, enter](SimCall& call) -> SimValue {
                      // A failure set for "init" is thrown before the flag is touched, so the
                      // class stays uninitialised while the call still counts.
                      enter("init");
                      auto activity = call.Object(0);
                      if (!activity)
                        throw JavaException("java.lang.NullPointerException", "activity");
                      std::lock_guard g(state->mutex);
                      state->activity = true;
                      return {};
                    })
      .StaticMethod("hasVibrator",
                    [enter, initialised](SimCall&) -> SimValue {
                      enter("hasVibrator");
                      return initialised().hasVibrator;
                    })
      .StaticMethod("hasAmplitudeControl",
                    [enter, initialised](SimCall&) -> SimValue {
                      enter("hasAmplitudeControl");
                      const auto spec = initialised();
                      return spec.hasVibrator && spec.amplitudeControl;
                    })
      .StaticMethod("play",
                    [state, enter, initialised](SimCall& call) -> SimValue {
                      enter("play");
                      const auto pattern = call.String(0);
                      // Without a vibrator the call is counted, but the pattern is neither kept
                      // nor passed to the hook.
                      if (!initialised().hasVibrator) return {};
                      std::function<void(const std::string&)> hook;
                      {
                        std::lock_guard g(state->mutex);
                        state->patterns.push_back(pattern);
                        // The hook is copied and then run with the mutex released, because the
                        // mutex is not recursive and a hook that calls Patterns() or Calls() would
                        // otherwise lock it twice.
                        hook = state->onPlay;
                      }
                      if (hook) hook(pattern);
                      return {};
                    })
      .StaticMethod("cancel", [enter, initialised](SimCall&) -> SimValue {
        enter("cancel");
        initialised();
        return {};
      });
}

void SimHaptics::SetVibrator(VibratorSpec spec) {
  std::lock_guard g(state_->mutex);
  state_->spec = spec;
}

void SimHaptics::Fail(const std::string& method, std::optional<JavaException> error) {
  std::lock_guard g(state_->mutex);
  if (error)
    state_->failures.insert_or_assign(method, *error);
  else
    state_->failures.erase(method);
}

int SimHaptics::Calls(const std::string& method) const {
  std::lock_guard g(state_->mutex);
  const auto it = state_->calls.find(method);
  return it == state_->calls.end() ? 0 : it->second;
}

bool SimHaptics::InitialisedWithActivity() const {
  std::lock_guard g(state_->mutex);
  return state_->activity;
}

std::vector<std::string> SimHaptics::Patterns() const {
  std::lock_guard g(state_->mutex);
  return state_->patterns;
}

void SimHaptics::OnPlay(std::function<void(const std::string&)> hook) {
  std::lock_guard g(state_->mutex);
  state_->onPlay = std::move(hook);
}

}  // namespace zarnovel::platform::sim
