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

// The haptics class's switches and records, as tests and the host drive them: the
// simulation below, or the Java class on the JVM (platform/jni).
class HapticsControl {
 public:
  static constexpr const char* BridgeClass = "com.melvask.zarnovel.haptics.HapticsBridge";
  virtual ~HapticsControl() = default;

  virtual void SetVibrator(VibratorSpec spec) = 0;
  // The static method `method` ("init", "hasVibrator", "hasAmplitudeControl", "play",
  // "cancel") throws `error` while set.
  virtual void Fail(const std::string& method, std::optional<JavaException> error) = 0;

  // Calls each method received so far.
  virtual int Calls(const std::string& method) const = 0;
  // Whether "init" was given an activity.
  virtual bool InitialisedWithActivity() const = 0;
  // The patterns "play" received, oldest first.
  virtual std::vector<std::string> Patterns() const = 0;
  // Called with each pattern played (the desktop host shows it).
  virtual void OnPlay(std::function<void(const std::string&)> hook) = 0;
};

class SimHaptics final : public HapticsControl {
 public:
  explicit SimHaptics(SimJavaVm& vm);
  SimHaptics(const SimHaptics&) = delete;
  SimHaptics& operator=(const SimHaptics&) = delete;

  void SetVibrator(VibratorSpec spec) override;
  void Fail(const std::string& method, std::optional<JavaException> error) override;
  int Calls(const std::string& method) const override;
  bool InitialisedWithActivity() const override;
  std::vector<std::string> Patterns() const override;
  // Called under the VM lock.
  void OnPlay(std::function<void(const std::string&)> hook) override;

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
