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

class SimAndroid {
 public:
  static constexpr int kContentViewId = 16908290;  // android.R.id.content
  static constexpr int kImeTypeMask = 8;           // WindowInsets.Type.ime()

  SimAndroid(SimJavaVm& vm, const AndroidSetup& setup);
  ~SimAndroid();
  SimAndroid(const SimAndroid&) = delete;
  SimAndroid& operator=(const SimAndroid&) = delete;

  // The activity: without one, currentActivity is null.
  void SetActivityPresent(bool present);

  // getPackageInfo throws `error` while set (the "unreadable version code" path).
  void FailPackageInfo(std::optional<JavaException> error);
  void SetVersionCode(int versionCode);

  // new StatFs(path) throws `error` while set.
  void FailStatFs(std::optional<JavaException> error);
  // Figures StatFs reports instead of the file system's, while set.
  void OverrideStatFs(std::optional<StatFsFigures> figures);

  void SetSdkInt(int sdkInt);
  void SetManufacturer(std::string manufacturer);

  AudioState Audio() const;
  void SetAudio(AudioState state);
  // Without it, getSystemService("audio") answers null.
  void SetAudioManagerPresent(bool present);

  void SetNotificationsEnabled(bool enabled);
  void PostNotification();
  int ActiveNotifications() const;
  int CancelAllCalls() const;

  // nullopt: getIntent answers null. An intent without extras answers null to getExtras.
  void SetLaunchIntent(std::optional<LaunchExtras> extras);

  // Every intent startActivity was given, oldest first.
  std::vector<IntentRecord> StartedActivities() const;
  // Called (under the VM lock) with each intent startActivity is given (the desktop
  // host shows the share sheet with it).
  void OnActivityStarted(std::function<void(const IntentRecord&)> hook);

  // The runtime permissions; granting POST_NOTIFICATIONS enables notifications.
  SimPermissions& Permissions() { return *permissions_; }
  // The app's own haptics class.
  SimHaptics& Haptics() { return *haptics_; }

  WindowState Window() const;
  void SetWindow(WindowState state);
  // The window, view, rectangle and insets calls by their Java name ("getWindow",
  // "getDecorView", "findViewById", "getGlobalVisibleRect", "getWindowVisibleDisplayFrame",
  // "getRootWindowInsets", "getHeight", "isVisible", "getInsets", "ime"; "<init>" for
  // new Rect) throw `error` while set; nullopt takes the failure away.
  void FailWindowCall(const std::string& method, std::optional<JavaException> error);

 private:
  struct State;
  void Define();
  SimJavaVm& vm_;
  std::shared_ptr<State> state_;
  std::unique_ptr<SimPermissions> permissions_;
  std::unique_ptr<SimHaptics> haptics_;
};

}  // namespace zarnovel::platform::sim
