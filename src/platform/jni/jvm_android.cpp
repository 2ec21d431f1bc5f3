/*
 * Drives a simulated Android device whose state lives in static Java classes, by turning each
 * control call into a static call through the bridge. C++ keeps no copy of that state: setters
 * push values across, and getters fetch them again each time. Richer values are flattened into
 * string lists or sentinel numbers on the way over and rebuilt on the way back, so both sides must
 * agree on those encodings. Hooks travel the other way, as Java proxies that call back into C++.
 * The Java state outlives the C++ object, so construction pushes a full setup and destruction
 * unhooks the callbacks.
 */
#include "platform/jni/jvm_android.hpp"

#include <climits>
#include <stdexcept>
#include <string>

namespace zarnovel::platform::jni {
namespace {

constexpr std::string_view kDevice = "com.zarnovel.sim.Device";

// A fault switch's throwable: its class and message, or null to clear it.
std::optional<std::string> ClassOf(const std::optional<JavaException>& error) {
  // A cleared switch still passes two arguments, an absent class and an empty message, so the Java
  // method is called with the same shape either way.
  if (!error) return std::nullopt;
  return error->javaClass();
}
std::string MessageOf(const std::optional<JavaException>& error) {
  return error ? error->message() : std::string();
}

// Copies a Java intent into plain C++ data, so the record can be kept without holding any Java
// object. A wrapped target intent is copied by recursion, which ends at the first intent without
// one.
sim::IntentRecord Snapshot(const JavaObject& intent) {
  sim::IntentRecord record;
  record.action = intent.Call<std::string>("getAction");
  record.type = intent.Call<std::optional<std::string>>("getType");
  const auto extras = intent.Call<std::vector<std::string>>("stringExtras");
  // The extras arrive as one flat list of key, value, key, value: four strings give pairs at 0 and
  // 2. Testing i + 1 skips a last key without a value and also copes with an empty list.
  for (std::size_t i = 0; i + 1 < extras.size(); i += 2)
    record.stringExtras.emplace_back(extras[i], extras[i + 1]);
  if (const auto target = intent.Call<JavaObject>("target"))
    record.target = std::make_shared<sim::IntentRecord>(Snapshot(target));
  return record;
}

// Throws std::out_of_range when the list is too short and std::invalid_argument when the text does
// not start with a number.
int Field(const std::vector<std::string>& fields, std::size_t i) {
  return std::stoi(fields.at(i));
}

}  // namespace

// The initialisers rely on the declaration order in the class: vm_ comes first because the device
// class and the haptics are both made from it.
JvmAndroid::JvmAndroid(const sim::AndroidSetup& setup, const JvmOptions& options)
    : vm_(options), device_(vm_.FindClass(kDevice)), haptics_(vm_) {
  const auto& app = setup.app;
  Device("setup", app.packageId, app.versionName, static_cast<std::int32_t>(app.versionCode),
         setup.sdkInt, setup.release, setup.manufacturer,
         setup.model.empty() ? app.deviceModel : setup.model);
  // The audio defaults are the simulation's, so both sides start alike.
  SetAudio(sim::AudioState{});
}

JvmAndroid::~JvmAndroid() {
  try {
    // Passing null drops the Java side's hold on each hook. This runs in the destructor's body,
    // while vm_ and the members built on it still exist; an exception leaving a destructor would
    // end the process.
    Device("onActivityStarted", nullptr);
    haptics_.OnPlay(nullptr);
  } catch (const JavaException&) {
    // The device keeps no hook of a control that is gone either way.
  }
}

void JvmAndroid::SetActivityPresent(bool present) {
  Device("setActivityPresent", present);
}

void JvmAndroid::FailPackageInfo(std::optional<JavaException> error) {
  Device("failPackageInfo", ClassOf(error), MessageOf(error));
}

void JvmAndroid::SetVersionCode(int versionCode) {
  Device("setVersionCode", versionCode);
}

void JvmAndroid::FailStatFs(std::optional<JavaException> error) {
  Device("failStatFs", ClassOf(error), MessageOf(error));
}

void JvmAndroid::OverrideStatFs(std::optional<sim::StatFsFigures> figures) {
  // Without figures the flag is false and the numbers are only defaults that fill the argument
  // list.
  const auto f = figures.value_or(sim::StatFsFigures{});
  Device("overrideStatFs", figures.has_value(), f.blockSize, f.blockCount, f.freeBlocks,
         f.availableBlocks);
}

void JvmAndroid::SetSdkInt(int sdkInt) {
  Device("setSdkInt", sdkInt);
}

void JvmAndroid::SetManufacturer(std::string manufacturer) {
  Device("setManufacturer", std::move(manufacturer));
}

sim::AudioState JvmAndroid::Audio() const {
  // Layout, shared with SetAudio: mode, speakerphone as "1" when on, volume control stream, call
  // count, then one "stream:volume:max" entry per stream from index 4.
  const auto fields = Device<std::vector<std::string>>("audio");
  sim::AudioState state;
  state.mode = Field(fields, 0);
  state.speakerphoneOn = fields.at(1) == "1";
  state.volumeControlStream = Field(fields, 2);
  state.setStreamVolumeCalls = Field(fields, 3);
  // A new AudioState may carry default streams; clearing them leaves only what the device
  // reported.
  state.volume.clear();
  state.maxVolume.clear();
  for (std::size_t i = 4; i < fields.size(); ++i) {
    const auto& s = fields[i];
    // For "3:7:15", a is 1 and b is 3, giving volume 7 and maximum 15. Either number may be
    // missing: "3::15" has b equal to a + 1 and sets no volume, while "3:7:" ends at b and sets no
    // maximum.
    const auto a = s.find(':');
    const auto b = s.find(':', a + 1);
    const int stream = std::stoi(s.substr(0, a));
    if (b > a + 1) state.volume[stream] = std::stoi(s.substr(a + 1, b - a - 1));
    if (b + 1 < s.size()) state.maxVolume[stream] = std::stoi(s.substr(b + 1));
  }
  return state;
}

void JvmAndroid::SetAudio(sim::AudioState state) {
  // Merges both maps by stream, so a stream found in just one still gets an entry with the other
  // part blank: volume {3: 7} with maximum {3: 15, 4: 7} becomes "3:7:15" and "4::7".
  std::map<int, std::pair<std::string, std::string>> streams;
  for (const auto& [s, v] : state.volume) streams[s].first = std::to_string(v);
  for (const auto& [s, v] : state.maxVolume) streams[s].second = std::to_string(v);
  std::vector<std::string> encoded;
  for (const auto& [s, vm] : streams)
    encoded.push_back(std::to_string(s) + ":" + vm.first + ":" + vm.second);
  Device("setAudio", state.mode, state.speakerphoneOn, state.volumeControlStream,
         state.setStreamVolumeCalls, std::move(encoded));
}

void JvmAndroid::SetAudioManagerPresent(bool present) {
  Device("setAudioManagerPresent", present);
}

void JvmAndroid::SetNotificationsEnabled(bool enabled) {
  Device("setNotificationsEnabled", enabled);
}

void JvmAndroid::PostNotification() {
  Device("postNotification");
}

int JvmAndroid::ActiveNotifications() const {
  return Device<std::int32_t>("activeNotifications");
}

int JvmAndroid::CancelAllCalls() const {
  return Device<std::int32_t>("cancelAllCalls");
}

void JvmAndroid::SetLaunchIntent(std::optional<sim::LaunchExtras> extras) {
  // Three parallel lists, one position per extra. An extra without a string value is marked "x" in
  // the third list, which tells it apart from one whose text is empty.
  std::vector<std::string> keys, values, nonStrings;
  if (extras) {
    for (const auto& [key, value] : *extras) {
      keys.push_back(key);
      values.push_back(value.value_or(""));
      nonStrings.emplace_back(value ? "" : "x");
    }
  }
  // The flag separates having no extras at all from an extras set with no entries, since the lists
  // are empty in both cases.
  Device("setLaunchIntent", extras.has_value(), std::move(keys), std::move(values),
         std::move(nonStrings));
}

std::vector<sim::IntentRecord> JvmAndroid::StartedActivities() const {
  std::vector<sim::IntentRecord> out;
  const int count = Device<std::int32_t>("startedCount");
  for (int i = 0; i < count; ++i) out.push_back(Snapshot(Device<JavaObject>("started", i)));
  return out;
}

void JvmAndroid::OnActivityStarted(std::function<void(const sim::IntentRecord&)> hook) {
  if (!hook) {
    Device("onActivityStarted", nullptr);
    return;
  }
  const auto consumer =
      vm_.NewProxy("java.util.function.Consumer",
                   [hook = std::move(hook)](const std::string&, JavaArgs args) -> JavaValue {
                     // The intent is copied before the hook sees it, so the hook may keep the
                     // record after the Java call returns.
                     if (!args.empty()) hook(Snapshot(args[0].As<JavaObject>()));
                     return {};
                   });
  Device("onActivityStarted", consumer);
}

sim::SimPermissions& JvmAndroid::Permissions() {
  throw std::logic_error("runtime permissions are the simulation's alone");
}

sim::WindowState JvmAndroid::Window() const {
  sim::WindowState w;
  w.width = device_.GetStatic<std::int32_t>("width");
  w.decorHeight = device_.GetStatic<std::int32_t>("decorHeight");
  w.contentTop = device_.GetStatic<std::int32_t>("contentTop");
  w.contentBottom = device_.GetStatic<std::int32_t>("contentBottom");
  w.contentVisible = device_.GetStatic<bool>("contentVisible");
  w.hasContentView = device_.GetStatic<bool>("hasContentView");
  w.hasRootInsets = device_.GetStatic<bool>("hasRootInsets");
  w.imeVisible = device_.GetStatic<bool>("imeVisible");
  w.imeHeight = device_.GetStatic<std::int32_t>("imeHeight");
  // INT_MIN stands for "no value" because a Java int cannot be null; SetWindow sends the same
  // sentinel.
  if (const int bottom = device_.GetStatic<std::int32_t>("visibleFrameBottom"); bottom != INT_MIN)
    w.visibleFrameBottom = bottom;
  return w;
}

void JvmAndroid::SetWindow(sim::WindowState w) {
  Device("setWindow", w.width, w.decorHeight, w.contentTop, w.contentBottom, w.contentVisible,
         w.hasContentView, w.hasRootInsets, w.imeVisible, w.imeHeight,
         w.visibleFrameBottom.value_or(INT_MIN));
}

void JvmAndroid::FailWindowCall(const std::string& method, std::optional<JavaException> error) {
  Device("failWindowCall", method, ClassOf(error), MessageOf(error));
}

bool JvmAndroid::WaitJavaThreadIdle(double timeoutSeconds) const {
  return Device<bool>("waitIdle", timeoutSeconds);
}

std::vector<std::string> JvmAndroid::TakeUncaught() const {
  return Device<std::vector<std::string>>("takeUncaught");
}

// Keeps a reference to the VM wrapper, not a copy, so the wrapper must outlive this object.
JvmHaptics::JvmHaptics(const JavaVm& vm)
    : vm_(vm), haptics_(vm.FindClass("com.zarnovel.sim.Haptics")) {
  haptics_.CallStatic("reset");
}

void JvmHaptics::SetVibrator(sim::VibratorSpec spec) {
  haptics_.CallStatic("setVibrator", spec.hasVibrator, spec.amplitudeControl);
}

void JvmHaptics::Fail(const std::string& method, std::optional<JavaException> error) {
  haptics_.CallStatic("fail", method, ClassOf(error), MessageOf(error));
}

int JvmHaptics::Calls(const std::string& method) const {
  return haptics_.CallStatic<std::int32_t>("calls", method);
}

bool JvmHaptics::InitialisedWithActivity() const {
  return haptics_.CallStatic<bool>("initialisedWithActivity");
}

std::vector<std::string> JvmHaptics::Patterns() const {
  return haptics_.CallStatic<std::vector<std::string>>("patterns");
}

void JvmHaptics::OnPlay(std::function<void(const std::string&)> hook) {
  if (!hook) {
    haptics_.CallStatic("onPlay", nullptr);
    return;
  }
  // The proxy owns the hook, which is moved into it, so the caller need not keep its own copy
  // alive.
  const auto consumer =
      vm_.NewProxy("java.util.function.Consumer",
                   [hook = std::move(hook)](const std::string&, JavaArgs args) -> JavaValue {
                     if (!args.empty()) hook(args[0].As<std::string>());
                     return {};
                   });
  haptics_.CallStatic("onPlay", consumer);
}

}  // namespace zarnovel::platform::jni
