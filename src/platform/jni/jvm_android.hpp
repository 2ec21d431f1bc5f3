#pragma once
// The Android side on the JVM, driven as the simulation is: the device's state and fault
// switches live in the Java stand-ins (com.zarnovel.sim.Device), and this sets and reads
// them through the bridge, so the shell's calls and the control's meet in Java. It uses
// a bridge of its own: its references never show in the count of the shell's bridge.

#include <functional>

#include "platform/java.hpp"
#include "platform/jni/jni_java.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_haptics.hpp"

namespace zarnovel::platform::jni {

// The app's haptics class in Java (com.melvask.zarnovel.haptics.HapticsBridge) and the
// vibrator behind it (com.zarnovel.sim.Haptics).
class JvmHaptics final : public sim::HapticsControl {
 public:
  explicit JvmHaptics(const JavaVm& vm);
  void SetVibrator(sim::VibratorSpec spec) override;
  void Fail(const std::string& method, std::optional<JavaException> error) override;
  int Calls(const std::string& method) const override;
  bool InitialisedWithActivity() const override;
  std::vector<std::string> Patterns() const override;
  // The hook runs on the thread that played the pattern.
  void OnPlay(std::function<void(const std::string&)> hook) override;

 private:
  const JavaVm& vm_;
  JavaClass haptics_;
};

class JvmAndroid final : public sim::AndroidControl {
 public:
  // Resets the device to `setup` (the process has one JVM, so one device).
  explicit JvmAndroid(const sim::AndroidSetup& setup, const JvmOptions& options = {});
  ~JvmAndroid() override;
  JvmAndroid(const JvmAndroid&) = delete;
  JvmAndroid& operator=(const JvmAndroid&) = delete;

  void SetActivityPresent(bool present) override;
  void FailPackageInfo(std::optional<JavaException> error) override;
  void SetVersionCode(int versionCode) override;
  void FailStatFs(std::optional<JavaException> error) override;
  void OverrideStatFs(std::optional<sim::StatFsFigures> figures) override;
  void SetSdkInt(int sdkInt) override;
  void SetManufacturer(std::string manufacturer) override;
  sim::AudioState Audio() const override;
  void SetAudio(sim::AudioState state) override;
  void SetAudioManagerPresent(bool present) override;
  void SetNotificationsEnabled(bool enabled) override;
  void PostNotification() override;
  int ActiveNotifications() const override;
  int CancelAllCalls() const override;
  void SetLaunchIntent(std::optional<sim::LaunchExtras> extras) override;
  std::vector<sim::IntentRecord> StartedActivities() const override;
  // The hook runs on the thread that started the activity.
  void OnActivityStarted(std::function<void(const sim::IntentRecord&)> hook) override;
  // Runtime permissions are the simulation's alone: this throws std::logic_error.
  sim::SimPermissions& Permissions() override;
  sim::HapticsControl& Haptics() override { return haptics_; }
  sim::WindowState Window() const override;
  void SetWindow(sim::WindowState state) override;
  void FailWindowCall(const std::string& method, std::optional<JavaException> error) override;

  // The UI thread (runOnUiThread): waits until it has nothing queued or running.
  bool WaitJavaThreadIdle(double timeoutSeconds = 10) const;
  // What tasks on the UI thread threw, oldest first, as Java prints them.
  std::vector<std::string> TakeUncaught() const;

 private:
  template <class R = void, class... A>
  R Device(std::string_view method, A&&... args) const {
    return device_.CallStatic<R>(method, std::forward<A>(args)...);
  }
  JniJavaVm vm_;
  JavaClass device_;
  JvmHaptics haptics_;
};

}  // namespace zarnovel::platform::jni
