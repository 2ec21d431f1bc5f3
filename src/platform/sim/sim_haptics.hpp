#pragma once
// The app's own haptics class on the simulated Android,
// com.melvask.zarnovel.haptics.HapticsBridge: it is initialised with the activity,
// answers what the phone's vibrator can do, and keeps every pattern it was given to
// play. Each of its methods can be made to throw.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/java.hpp"

namespace zarnovel::platform::sim {

class SimJavaVm;

struct VibratorSpec {
  bool hasVibrator = true;
  bool amplitudeControl = true;
};

class SimHaptics {
 public:
  static constexpr const char* BridgeClass = "com.melvask.zarnovel.haptics.HapticsBridge";

  explicit SimHaptics(SimJavaVm& vm);
  SimHaptics(const SimHaptics&) = delete;
  SimHaptics& operator=(const SimHaptics&) = delete;

  void SetVibrator(VibratorSpec spec);
  // The static method `method` ("init", "hasVibrator", "hasAmplitudeControl", "play",
  // "cancel") throws `error` while set.
  void Fail(const std::string& method, std::optional<JavaException> error);

  // Calls each method received so far.
  int Calls(const std::string& method) const;
  // Whether "init" was given an activity.
  bool InitialisedWithActivity() const;
  // The patterns "play" received, oldest first.
  std::vector<std::string> Patterns() const;
  // Called (under the VM lock) with each pattern played (the desktop host shows it).
  void OnPlay(std::function<void(const std::string&)> hook);

 private:
  struct State {
    mutable std::mutex mutex;
    VibratorSpec spec;
    std::map<std::string, JavaException> failures;
    std::map<std::string, int> calls;
    bool activity = false;
    std::vector<std::string> patterns;
    std::function<void(const std::string&)> onPlay;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zarnovel::platform::sim
