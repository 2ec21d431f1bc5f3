#pragma once
// A stateful Android on the simulated Java side, as far as the shell talks to it:
// the engine's player activity with its package manager, launch intent and window,
// android.os.StatFs over the real file system, Build and Build$VERSION, the audio
// manager, the notification manager, intents with their extras bundles and the share
// sheet. Tests drive and read the state here; the shell reaches it only through the bridge.

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_info.hpp"
#include "platform/java.hpp"

namespace zarnovel::platform::sim {

class SimJavaVm;
class HapticsControl;
class SimHaptics;
class SimPermissions;

struct AndroidSetup {
  AppIdentity app;  // package id, version code and name of the running app
  int sdkInt = 34;
  std::string release = "14";
  std::string manufacturer = "Google";
  std::string model;  // empty: the app identity's device model
};

// What android.os.StatFs reports, in blocks.
struct StatFsFigures {
  std::int64_t blockSize = 4096;
  std::int64_t blockCount = 0;
  std::int64_t freeBlocks = 0;
  std::int64_t availableBlocks = 0;
};

// The audio manager, with Android's stream numbers (0 voice call, 3 music, ...).
struct AudioState {
  int mode = 0;  // MODE_NORMAL
  bool speakerphoneOn = false;
  std::map<int, int> volume{{0, 4}, {1, 5}, {2, 5}, {3, 8}, {4, 6}, {5, 5}};
  std::map<int, int> maxVolume{{0, 5}, {1, 7}, {2, 7}, {3, 15}, {4, 7}, {5, 7}};
  int volumeControlStream = INT_MIN;  // USE_DEFAULT_STREAM_TYPE
  int setStreamVolumeCalls = 0;
};

// The window of the activity: view sizes in Android pixels and the input method.
struct WindowState {
  int width = 1080;
  int decorHeight = 2400;
  int contentTop = 0;
  int contentBottom = 2400;
  bool contentVisible = true;  // what getGlobalVisibleRect answers
  bool hasContentView = true;  // findViewById(android.R.id.content) finds it
  bool hasRootInsets = true;   // getRootWindowInsets answers null without (a detached view)
  bool imeVisible = false;
  int imeHeight = 0;  // bottom inset of the input method while visible
  // Bottom of the visible display frame; empty: the decor height less the visible keyboard.
  std::optional<int> visibleFrameBottom;
};

// An intent as it was handed to startActivity.
struct IntentRecord {
  std::string action;
  std::optional<std::string> type;
  std::vector<std::pair<std::string, std::string>> stringExtras;
  std::shared_ptr<IntentRecord> target;  // a chooser's EXTRA_INTENT
  std::optional<std::string> Extra(std::string_view key) const;
};

// The launch intent's extras, in the order the bundle lists its keys; nullopt values
// are entries that are not strings (getString answers null for them).
using LaunchExtras = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The device's state and fault switches, as the host and the tests drive them: the
// simulation below answers from C++, the JVM's Android side (platform/jni) from Java.
class AndroidControl {
 public:
  static constexpr int kContentViewId = 16908290;  // android.R.id.content
  static constexpr int kImeTypeMask = 8;           // WindowInsets.Type.ime()

  virtual ~AndroidControl() = default;

  // The activity: without one, currentActivity is null.
  virtual void SetActivityPresent(bool present) = 0;

  // getPackageInfo throws `error` while set (the "unreadable version code" path).
  virtual void FailPackageInfo(std::optional<JavaException> error) = 0;
  virtual void SetVersionCode(int versionCode) = 0;

  // new StatFs(path) throws `error` while set.
  virtual void FailStatFs(std::optional<JavaException> error) = 0;
  // Figures StatFs reports instead of the file system's, while set.
  virtual void OverrideStatFs(std::optional<StatFsFigures> figures) = 0;

  virtual void SetSdkInt(int sdkInt) = 0;
  virtual void SetManufacturer(std::string manufacturer) = 0;

  virtual AudioState Audio() const = 0;
  virtual void SetAudio(AudioState state) = 0;
  // Without it, getSystemService("audio") answers null.
  virtual void SetAudioManagerPresent(bool present) = 0;

  virtual void SetNotificationsEnabled(bool enabled) = 0;
  virtual void PostNotification() = 0;
  virtual int ActiveNotifications() const = 0;
  virtual int CancelAllCalls() const = 0;

  // nullopt: getIntent answers null. An intent without extras answers null to getExtras.
  virtual void SetLaunchIntent(std::optional<LaunchExtras> extras) = 0;

  // Every intent startActivity was given, oldest first.
  virtual std::vector<IntentRecord> StartedActivities() const = 0;
  // Called with each intent startActivity is given (the desktop host shows the share
  // sheet with it).
  virtual void OnActivityStarted(std::function<void(const IntentRecord&)> hook) = 0;

  // The runtime permissions (the simulation's alone) and the app's own haptics class.
  virtual SimPermissions& Permissions() = 0;
  virtual HapticsControl& Haptics() = 0;

  virtual WindowState Window() const = 0;
  virtual void SetWindow(WindowState state) = 0;
  // The window, view, rectangle and insets calls by their Java name ("getWindow",
  // "getDecorView", "findViewById", "getGlobalVisibleRect", "getWindowVisibleDisplayFrame",
  // "getRootWindowInsets", "getHeight", "isVisible", "getInsets", "ime"; "<init>" for
  // new Rect) throw `error` while set; nullopt takes the failure away.
  virtual void FailWindowCall(const std::string& method, std::optional<JavaException> error) = 0;
};

class SimAndroid final : public AndroidControl {
 public:
  SimAndroid(SimJavaVm& vm, const AndroidSetup& setup);
  ~SimAndroid() override;
  SimAndroid(const SimAndroid&) = delete;
  SimAndroid& operator=(const SimAndroid&) = delete;

  // The activity: without one, currentActivity is null.
  void SetActivityPresent(bool present) override;

  // getPackageInfo throws `error` while set (the "unreadable version code" path).
  void FailPackageInfo(std::optional<JavaException> error) override;
  void SetVersionCode(int versionCode) override;

  // new StatFs(path) throws `error` while set.
  void FailStatFs(std::optional<JavaException> error) override;
  // Figures StatFs reports instead of the file system's, while set.
  void OverrideStatFs(std::optional<StatFsFigures> figures) override;

  void SetSdkInt(int sdkInt) override;
  void SetManufacturer(std::string manufacturer) override;

  AudioState Audio() const override;
  void SetAudio(AudioState state) override;
  // Without it, getSystemService("audio") answers null.
  void SetAudioManagerPresent(bool present) override;

  void SetNotificationsEnabled(bool enabled) override;
  void PostNotification() override;
  int ActiveNotifications() const override;
  int CancelAllCalls() const override;

  // nullopt: getIntent answers null. An intent without extras answers null to getExtras.
  void SetLaunchIntent(std::optional<LaunchExtras> extras) override;

  // Every intent startActivity was given, oldest first.
  std::vector<IntentRecord> StartedActivities() const override;
  // Called (under the VM lock) with each intent startActivity is given (the desktop
  // host shows the share sheet with it).
  void OnActivityStarted(std::function<void(const IntentRecord&)> hook) override;

  // The runtime permissions; granting POST_NOTIFICATIONS enables notifications.
  SimPermissions& Permissions() override { return *permissions_; }
  // The app's own haptics class.
  HapticsControl& Haptics() override;

  WindowState Window() const override;
  void SetWindow(WindowState state) override;
  // The window, view, rectangle and insets calls by their Java name ("getWindow",
  // "getDecorView", "findViewById", "getGlobalVisibleRect", "getWindowVisibleDisplayFrame",
  // "getRootWindowInsets", "getHeight", "isVisible", "getInsets", "ime"; "<init>" for
  // new Rect) throw `error` while set; nullopt takes the failure away.
  void FailWindowCall(const std::string& method, std::optional<JavaException> error) override;

 private:
  struct State;
  void Define();
  SimJavaVm& vm_;
  std::shared_ptr<State> state_;
  std::unique_ptr<SimPermissions> permissions_;
  std::unique_ptr<SimHaptics> haptics_;
};

}  // namespace zarnovel::platform::sim
