#pragma once
// The Android side on the JVM, driven as the simulation is: the device's state and fault
// switches live in the Java stand-ins (com.zarnovel.sim.Device), and this sets and reads
// them through the bridge, so the shell's calls and the control's meet in Java. It uses
// a bridge of its own: its references never show in the count of the shell's bridge.

#include <functional>

#include "platform/java.hpp"
#include "platform/jni/jni_java.hpp"
#include "platform/sim/sim_android.hpp"

namespace zarnovel::platform::jni {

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
  // Permissions and haptics are the simulation's alone: these throw std::logic_error.
  sim::SimPermissions& Permissions() override;
  sim::SimHaptics& Haptics() override;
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
};

}  // namespace zarnovel::platform::jni
