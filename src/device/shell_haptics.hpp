#pragma once
// Vibration patterns through the app's own Android class. The shell does not read
// the pattern: it initialises the class once, asks the phone once whether it can
// vibrate and vary the strength, remembers both answers for the process, and keeps
// every Java failure away from the game (a console warning; the feature then
// answers no). Main thread only; the cached answers are not locked.

#include <optional>
#include <string>

#include "zarnovel/haptics.hpp"

namespace zarnovel::haptics {

class ShellHaptics final : public IShellHaptics {
 public:
  static constexpr const char* BridgeClass = "com.melvask.zarnovel.haptics.HapticsBridge";

  bool IsSupported() const override;
  bool HasAmplitudeControl() const override;
  void Play(const std::string& specJson) override;
  void Cancel() override;

 private:
  void EnsureInit() const;
  bool QuerySupported() const;
  bool QueryAmplitudeControl() const;

  mutable std::optional<bool> _supported;
  mutable std::optional<bool> _amplitudeControl;
  mutable bool _initDone = false;
  mutable bool _initFailed = false;
};

}  // namespace zarnovel::haptics
