/*
 * Turns the game's haptic calls into static calls on a Java class found by name. What IsSupported
 * learns on its first use gates the rest: Play, Cancel and the amplitude question go to Java only
 * after it has answered yes, and so only after init has run. The class is looked up anew for each
 * call, so no Java handle is kept between calls.
 */
#include "device/shell_haptics.hpp"

#include <exception>

#include "device/device_console.hpp"
#include "platform/engine.hpp"
#include "platform/java.hpp"

namespace zarnovel::haptics {
namespace {

platform::JavaClass Bridge() {
  return platform::Engine::Current().java().FindClass(ShellHaptics::BridgeClass);
}

}  // namespace

void ShellHaptics::EnsureInit() const {
  if (_initDone) return;
  // Set before any Java call: a failed attempt is never repeated.
  _initDone = true;
  try {
    const auto bridge = Bridge();
    const auto activity = platform::Engine::Current()
                              .java()
                              .FindClass(platform::kPlayerActivityClass)
                              .GetStatic<platform::JavaObject>("currentActivity");
    bridge.CallStatic("init", activity);
  } catch (...) {
    _initFailed = true;
    device::WarnFailure("[Haptics] init: ", std::current_exception());
  }
}

bool ShellHaptics::QuerySupported() const {
  EnsureInit();
  // A failed init counts as no vibrator, and hasVibrator is not asked on a class that was never
  // initialised.
  if (_initFailed) return false;
  try {
    return Bridge().CallStatic<bool>("hasVibrator");
  } catch (...) {
    device::WarnFailure("[Haptics] hasVibrator: ", std::current_exception());
    return false;
  }
}

bool ShellHaptics::IsSupported() const {
  // An empty optional means not asked yet, which differs from a stored false: a no, even one
  // caused by a failure, is kept and not asked again.
  if (!_supported) _supported = QuerySupported();
  return *_supported;
}

bool ShellHaptics::QueryAmplitudeControl() const {
  // Besides sparing a pointless question, this makes sure init ran before hasAmplitudeControl is
  // called.
  if (!IsSupported()) return false;
  try {
    return Bridge().CallStatic<bool>("hasAmplitudeControl");
  } catch (...) {
    device::WarnFailure("[Haptics] hasAmplitudeControl: ", std::current_exception());
    return false;
  }
}

bool ShellHaptics::HasAmplitudeControl() const {
  if (!_amplitudeControl) _amplitudeControl = QueryAmplitudeControl();
  return *_amplitudeControl;
}

void ShellHaptics::Play(const std::string& specJson) {
  if (specJson.empty() || !IsSupported()) return;
  try {
    Bridge().CallStatic("play", specJson);
  } catch (...) {
    device::WarnFailure("[Haptics] play: ", std::current_exception());
  }
}

void ShellHaptics::Cancel() {
  if (!IsSupported()) return;
  try {
    Bridge().CallStatic("cancel");
  } catch (...) {
    device::WarnFailure("[Haptics] cancel: ", std::current_exception());
  }
}

}  // namespace zarnovel::haptics
