/*
 * Simulates the part of Android that an app reaches through Java calls. Define registers Java
 * classes on the simulated VM whose methods are C++ lambdas, and these answer from one State
 * record that the setters of SimAndroid change and its getters copy out. The lambdas share
 * ownership of that record, and its mutex guards it because Java calls and setters may come from
 * different threads. Methods that create Java objects or call a hook first copy what they need
 * under the lock and then release it. Failures set beforehand surface as Java exceptions from the
 * matching call.
 */
#include "platform/sim/sim_android.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <mutex>

#include "platform/sim/sim_haptics.hpp"
#include "platform/sim/sim_java.hpp"
#include "platform/sim/sim_permissions.hpp"

namespace zarnovel::platform::sim {
namespace {

using Entries = std::vector<std::pair<std::string, SimValue>>;

// Intent's static fields hand out these same constants, so a caller that reads the action or key
// names from Java meets the entries that createChooser and getIntent write here.
constexpr const char* kActionMain = "android.intent.action.MAIN";
constexpr const char* kActionSend = "android.intent.action.SEND";
constexpr const char* kActionChooser = "android.intent.action.CHOOSER";
constexpr const char* kExtraText = "android.intent.extra.TEXT";
constexpr const char* kExtraSubject = "android.intent.extra.SUBJECT";
constexpr const char* kExtraTitle = "android.intent.extra.TITLE";
constexpr const char* kExtraIntent = "android.intent.extra.INTENT";

// These names do more than register classes: Snapshot, createChooser, startActivity and RectArg
// recognise an object by comparing its class name with them.
constexpr const char* kString = "java.lang.String";
constexpr const char* kSet = "java.util.Set";
constexpr const char* kIterator = "java.util.Iterator";
constexpr const char* kBundle = "android.os.Bundle";
constexpr const char* kIntent = "android.content.Intent";
constexpr const char* kApplication = "android.app.Application";
constexpr const char* kPackageManager = "android.content.pm.PackageManager";
constexpr const char* kPackageInfo = "android.content.pm.PackageInfo";
constexpr const char* kStatFs = "android.os.StatFs";
constexpr const char* kAudioManager = "android.media.AudioManager";
constexpr const char* kNotificationManager = "android.app.NotificationManager";
constexpr const char* kWindow = "android.view.Window";
constexpr const char* kView = "android.view.View";
constexpr const char* kRect = "android.graphics.Rect";
constexpr const char* kInsets = "android.graphics.Insets";
constexpr const char* kWindowInsets = "android.view.WindowInsets";

// What an Intent object carries. Extras keep the order in which their keys were first put, and a
// type that was not set stays apart from an empty one.
struct IntentData {
  std::string action;
  std::optional<std::string> type;
  Entries extras;
};

// State of both a key set and its iterators. The set leaves `next` at 0; each iterator gets its
// own copy of the keys and advances its own position, so two iterators over one set do not disturb
// each other.
struct KeyCursor {
  std::vector<std::string> keys;
  std::size_t next = 0;
};

// The only thing a View object remembers. Its sizes are looked up in State::window at each call,
// so a view obtained earlier follows later changes of the window.
enum class ViewRole { Decor, Content };

// Keeps keys unique. Replacing a value leaves it at its old place: after putting a, b and a again
// the order is still a, b and the size 2.
void Put(Entries& entries, const std::string& key, SimValue value) {
  for (auto& [k, v] : entries)
    if (k == key) {
      v = std::move(value);
      return;
    }
  entries.emplace_back(key, std::move(value));
}

// The pointer leads into `entries` and is valid only until the list changes. Null means the key is
// absent; a key stored with an empty value still yields a pointer.
const SimValue* Find(const Entries& entries, std::string_view key) {
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

// Takes the entries by value, so the bundle has a list of its own and a later putString on it does
// not change the intent it came from.
SimRef MakeBundle(SimJavaVm& vm, Entries entries) {
  auto bundle = vm.NewObject(kBundle);
  bundle->State<Entries>() = std::move(entries);
  return bundle;
}

// Copies an intent into a plain record that later changes to the Java object cannot reach. Only
// text extras are kept, plus an intent held as an extra, which becomes `target` by recursion. A
// chooser around a send intent thus gives a record with the chooser action whose target has the
// send action and its texts.
IntentRecord Snapshot(SimObject& intent) {
  const auto& data = intent.State<IntentData>();
  IntentRecord record;
  record.action = data.action;
  record.type = data.type;
  for (const auto& [key, value] : data.extras) {
    if (auto* text = std::get_if<std::string>(&value)) record.stringExtras.emplace_back(key, *text);
    // `object` tells whether the value is a reference at all, `*object` whether that reference is
    // non-null; both must hold before the class name is read.
    if (auto* object = std::get_if<SimRef>(&value);
        object && *object && (*object)->className() == kIntent)
      record.target = std::make_shared<IntentRecord>(Snapshot(**object));
  }
  return record;
}

// Writes into an existing object because the view methods report through a Rect that the caller
// passes in.
void SetRect(SimObject& rect, int left, int top, int right, int bottom) {
  rect.fields["left"] = left;
  rect.fields["top"] = top;
  rect.fields["right"] = right;
  rect.fields["bottom"] = bottom;
}

// WindowInsets.isVisible(int) and getInsets(int) came with API level 30.
void RequireTypedInsets(int sdkInt, const char* method) {
  if (sdkInt < 30)
    throw JavaException("java.lang.NoSuchMethodError",
                        std::string("android.view.WindowInsets.") + method + "(int)");
}

// The view methods call this before they take the state lock, so a missing or wrong Rect is
// reported ahead of any failure set for that method.
SimRef RectArg(const SimCall& call, std::size_t i) {
  auto rect = call.Object(i);
  if (!rect || rect->className() != kRect)
    throw JavaException("java.lang.NullPointerException", "a Rect was expected");
  return rect;
}

}  // namespace

std::optional<std::string> IntentRecord::Extra(std::string_view key) const {
  for (const auto& [k, v] : stringExtras)
    if (k == key) return v;
  return std::nullopt;
}

// Everything the registered Java methods answer from. The lambdas hold it by shared pointer, so a
// method called through the VM still finds it after the SimAndroid object is gone.
struct SimAndroid::State {
  mutable std::mutex mutex;
  AndroidSetup setup;
  // While set, every getPackageInfo call throws this, whichever package it asks for.
  std::optional<JavaException> packageInfoError;
  std::optional<JavaException> statFsError;
  // Without a value here, StatFs asks the host's own file system.
  std::optional<StatFsFigures> statFsOverride;
  AudioState audio;
  bool audioPresent = true;
  bool notificationsEnabled = true;
  int activeNotifications = 0;
  int cancelAllCalls = 0;
  // Starts as an intent without extras. No value at all is a different case: getIntent then
  // returns null.
  std::optional<LaunchExtras> launchExtras = LaunchExtras{};
  std::vector<IntentRecord> started;
  // Called by startActivity after the lock is released, on the thread that made the call.
  std::function<void(const IntentRecord&)> onStarted;
  WindowState window;
  // Keyed by Java method name, with "<init>" standing for the Rect constructor. The transparent
  // comparison lets ThrowIfFailing search with a string_view without building a string.
  std::map<std::string, JavaException, std::less<>> windowFailures;
  SimRef activity;  // touched under the VM lock only

  // Called with the lock held by each window call before it does anything.
  void ThrowIfFailing(std::string_view method) const {
    // Throws a copy and leaves the entry in place, so the method keeps failing until
    // FailWindowCall removes it.
    if (const auto it = windowFailures.find(method); it != windowFailures.end()) throw it->second;
  }
};

SimAndroid::SimAndroid(SimJavaVm& vm, const AndroidSetup& setup)
    : vm_(vm), state_(std::make_shared<State>()) {
  state_->setup = setup;
  // Must come before Define, which copies the model into the static fields of Build.
  if (state_->setup.model.empty()) state_->setup.model = setup.app.deviceModel;
  Define();
  // Granting the notification permission also switches on what areNotificationsEnabled reports.
  // The callback captures `this`, so it may only run while this object lives; the lambdas in
  // Define hold the state instead.
  permissions_ = std::make_unique<SimPermissions>(vm, [this](const std::string& permission) {
    if (permission == "android.permission.POST_NOTIFICATIONS") SetNotificationsEnabled(true);
  });
  haptics_ = std::make_unique<SimHaptics>(vm);
}

// Defined here, where the included headers make SimPermissions and SimHaptics complete types,
// which their owning pointers need for deletion.
SimAndroid::~SimAndroid() = default;

// Runs once, from the constructor. Each class is defined before the first object of it is created,
// and the activity object comes last because its class needs the context methods first.
void SimAndroid::Define() {
  auto state = state_;
  // Set up before anyone can call in: the setup is read without the state lock.
  const AndroidSetup setup = state->setup;

  // ---- java.lang and java.util, as far as bundles need them ----
  vm_.DefineClass(kString)
      .Constructor([](SimObject& self, SimCall& call) { self.state = call.String(0); })
      .Method("toString",
              [](SimObject& self, SimCall&) -> SimValue { return self.State<std::string>(); });
  // No constructor is registered: Set.iterator creates the object and then assigns its cursor, and
  // hasNext and next rely on that state being there.
  vm_.DefineClass(kIterator)
      .Method("hasNext",
              [](SimObject& self, SimCall&) -> SimValue {
                auto& c = self.State<KeyCursor>();
                return c.next < c.keys.size();
              })
      .Method("next", [](SimObject& self, SimCall& call) -> SimValue {
        auto& c = self.State<KeyCursor>();
        // Stepping past the last key throws, as a Java iterator does, so callers have to ask
        // hasNext first.
        if (c.next >= c.keys.size()) throw JavaException("java.util.NoSuchElementException", "");
        return call.vm().NewObject(kString, {c.keys[c.next++]});
      });
  vm_.DefineClass(kSet)
      .Method("size",
              [](SimObject& self, SimCall&) -> SimValue {
                return static_cast<std::int32_t>(self.State<KeyCursor>().keys.size());
              })
      .Method("iterator", [](SimObject& self, SimCall& call) -> SimValue {
        auto it = call.vm().NewObject(kIterator);
        it->state = KeyCursor{self.State<KeyCursor>().keys, 0};
        return it;
      });

  // ---- bundles and intents ----
  vm_.DefineClass(kBundle)
      .Constructor([](SimObject& self, SimCall&) { self.state = Entries{}; })
      .Method("getString",
              [](SimObject& self, SimCall& call) -> SimValue {
                // An entry that holds something other than text is treated like a missing one: the
                // answer is the default if the call passed one, else null.
                const auto* v = Find(self.State<Entries>(), call.String(0));
                if (v && std::holds_alternative<std::string>(*v)) return *v;
                return call.size() > 1 ? call[1] : SimValue();
              })
      .Method("putString",
              [](SimObject& self, SimCall& call) -> SimValue {
                Put(self.State<Entries>(), call.String(0), Text(call.OptString(1)));
                return {};
              })
      .Method("containsKey",
              [](SimObject& self, SimCall& call) -> SimValue {
                // Looks at the key alone. For an entry that is not text, containsKey says true
                // while getString gives the default.
                return Find(self.State<Entries>(), call.String(0)) != nullptr;
              })
      .Method("size",
              [](SimObject& self, SimCall&) -> SimValue {
                return static_cast<std::int32_t>(self.State<Entries>().size());
              })
      .Method("isEmpty",
              [](SimObject& self, SimCall&) -> SimValue { return self.State<Entries>().empty(); })
      .Method("keySet", [](SimObject& self, SimCall& call) -> SimValue {
        // The keys are copied at this moment, so entries added to the bundle afterwards do not
        // appear in a set already handed out.
        KeyCursor keys;
        for (const auto& [k, v] : self.State<Entries>()) keys.keys.push_back(k);
        auto set = call.vm().NewObject(kSet);
        set->state = std::move(keys);
        return set;
      });

  // Wraps a change of the intent's data into a Java method that returns the same object, which is
  // what lets callers chain setAction, setType and putExtra.
  auto returnsSelf = [](auto&& change) {
    return [change](SimObject& self, SimCall& call) -> SimValue {
      change(self.State<IntentData>(), call);
      return self.Self();
    };
  };
  vm_.DefineClass(kIntent)
      .StaticField("ACTION_MAIN", kActionMain)
      .StaticField("ACTION_SEND", kActionSend)
      .StaticField("ACTION_CHOOSER", kActionChooser)
      .StaticField("EXTRA_TEXT", kExtraText)
      .StaticField("EXTRA_SUBJECT", kExtraSubject)
      .StaticField("EXTRA_TITLE", kExtraTitle)
      .StaticField("EXTRA_INTENT", kExtraIntent)
      .Constructor([](SimObject& self, SimCall& call) {
        IntentData data;
        // Both an intent made without arguments and one made with a null action end up with an
        // empty action text.
        if (call.size() > 0) data.action = call.OptString(0).value_or("");
        self.state = std::move(data);
      })
      .StaticMethod("createChooser",
                    [](SimCall& call) -> SimValue {
                      auto target = call.Object(0);
                      if (!target || target->className() != kIntent)
                        throw JavaException("java.lang.NullPointerException", "target intent");
                      auto chooser = call.vm().NewObject(kIntent, {kActionChooser});
                      auto& extras = chooser->State<IntentData>().extras;
                      // The target is stored as an object reference under the intent key; Snapshot
                      // looks for exactly such a value when the chooser is started. A null title
                      // leaves no title entry.
                      Put(extras, kExtraIntent, target);
                      if (auto title = call.OptString(1)) Put(extras, kExtraTitle, *title);
                      return chooser;
                    })
      .Method("setAction", returnsSelf([](IntentData& d, SimCall& c) {
                d.action = c.OptString(0).value_or("");
              }))
      .Method("setType", returnsSelf([](IntentData& d, SimCall& c) { d.type = c.OptString(0); }))
      .Method("putExtra",
              returnsSelf([](IntentData& d, SimCall& c) { Put(d.extras, c.String(0), c[1]); }))
      .Method("getAction",
              [](SimObject& self, SimCall&) -> SimValue { return self.State<IntentData>().action; })
      .Method(
          "getType",
          [](SimObject& self, SimCall&) -> SimValue { return Text(self.State<IntentData>().type); })
      .Method("getStringExtra",
              [](SimObject& self, SimCall& call) -> SimValue {
                const auto* v = Find(self.State<IntentData>().extras, call.String(0));
                return v && std::holds_alternative<std::string>(*v) ? *v : SimValue();
              })
      .Method("getExtras", [](SimObject& self, SimCall& call) -> SimValue {
        const auto& extras = self.State<IntentData>().extras;
        // An intent without extras gives null rather than an empty bundle, so callers must test
        // the result before reading from it.
        if (extras.empty()) return {};
        return MakeBundle(call.vm(), extras);
      });

  // ---- build information ----
  vm_.DefineClass("android.os.Build")
      .StaticField("MANUFACTURER", setup.manufacturer)
      .StaticField("MODEL", setup.model)
      .StaticField("BRAND", setup.manufacturer)
      .StaticField("DEVICE", setup.model);
  // The API level is held twice: here for Java readers and in state->setup for the checks inside
  // the methods. SetSdkInt writes both, and a new way of changing it has to do the same.
  vm_.DefineClass("android.os.Build$VERSION")
      .StaticField("SDK_INT", static_cast<std::int32_t>(setup.sdkInt))
      .StaticField("RELEASE", setup.release);

  // ---- package manager ----
  vm_.DefineClass(kPackageInfo)
      .Field("packageName", SimValue())
      .Field("versionName", SimValue())
      .Field("versionCode", std::int32_t{0})
      .Method("getLongVersionCode", [](SimObject& self, SimCall&) -> SimValue {
        // Derived from the int field when called, so both forms of the version agree even if the
        // field is changed afterwards.
        return static_cast<std::int64_t>(AsInt(self.fields["versionCode"]));
      });
  vm_.DefineClass(kPackageManager)
      .StaticField("GET_META_DATA", std::int32_t{128})
      .Method("getPackageInfo", [state](SimObject&, SimCall& call) -> SimValue {
        const auto name = call.String(0);
        // The flags are read but do not change the answer.
        call.Int(1);
        AppIdentity app;
        {
          // The identity is copied out so that the PackageInfo object can be created without the
          // lock. A failure that was set is thrown here, before the name is compared.
          std::lock_guard g(state->mutex);
          if (state->packageInfoError) throw *state->packageInfoError;
          app = state->setup.app;
        }
        // The simulated device knows one package, the app itself; any other name counts as not
        // installed.
        if (name != app.packageId)
          throw JavaException("android.content.pm.PackageManager$NameNotFoundException", name);
        auto info = call.vm().NewObject(kPackageInfo);
        info->fields["packageName"] = app.packageId;
        info->fields["versionName"] = app.versionName;
        info->fields["versionCode"] = static_cast<std::int32_t>(app.versionCode);
        return info;
      });

  // ---- storage statistics ----
  vm_.DefineClass(kStatFs)
      .Constructor([state](SimObject& self, SimCall& call) {
        // The figures are fixed when the object is constructed, so an override set later shows
        // only in a new StatFs. A failure comes first, then an override, then the host's figures
        // for the path.
        const auto path = call.String(0);
        std::optional<StatFsFigures> figures;
        {
          std::lock_guard g(state->mutex);
          if (state->statFsError) throw *state->statFsError;
          figures = state->statFsOverride;
        }
        if (!figures) {
          struct statvfs st {};
          if (::statvfs(path.c_str(), &st) != 0)
            throw JavaException("java.lang.IllegalArgumentException", "Invalid path: " + path);
          // f_frsize is the unit in which statvfs counts its blocks, so it serves as block size.
          // f_bfree includes blocks reserved for privileged users, f_bavail does not.
          figures = StatFsFigures{
              static_cast<std::int64_t>(st.f_frsize), static_cast<std::int64_t>(st.f_blocks),
              static_cast<std::int64_t>(st.f_bfree), static_cast<std::int64_t>(st.f_bavail)};
        }
        self.state = *figures;
      })
      .Method("getBlockSizeLong",
              [](SimObject& self, SimCall&) -> SimValue {
                return self.State<StatFsFigures>().blockSize;
              })
      .Method("getBlockCountLong",
              [](SimObject& self, SimCall&) -> SimValue {
                return self.State<StatFsFigures>().blockCount;
              })
      .Method("getFreeBlocksLong",
              [](SimObject& self, SimCall&) -> SimValue {
                return self.State<StatFsFigures>().freeBlocks;
              })
      .Method("getAvailableBlocksLong",
              [](SimObject& self, SimCall&) -> SimValue {
                return self.State<StatFsFigures>().availableBlocks;
              })
      .Method("getAvailableBytes",
              [](SimObject& self, SimCall&) -> SimValue {
                const auto& f = self.State<StatFsFigures>();
                // Multiplied in 64 bits: 1000 available blocks of 4096 bytes give 4096000.
                // getFreeBytes does the same with the free count, which may be larger.
                return f.availableBlocks * f.blockSize;
              })
      .Method("getFreeBytes",
              [](SimObject& self, SimCall&) -> SimValue {
                const auto& f = self.State<StatFsFigures>();
                return f.freeBlocks * f.blockSize;
              })
      .Method("getTotalBytes",
              [](SimObject& self, SimCall&) -> SimValue {
                const auto& f = self.State<StatFsFigures>();
                return f.blockCount * f.blockSize;
              })
      // The old int forms cut the figures as Java's (int) cast does.
      .Method("getBlockSize",
              [](SimObject& self, SimCall&) -> SimValue {
                return static_cast<std::int32_t>(self.State<StatFsFigures>().blockSize);
              })
      .Method("getAvailableBlocks", [](SimObject& self, SimCall&) -> SimValue {
        // Only the low 32 bits remain: 5000000000 blocks are reported as 705032704.
        return static_cast<std::int32_t>(self.State<StatFsFigures>().availableBlocks);
      });

  // ---- audio manager ----
  auto stream = [](const std::map<int, int>& table, int s) {
    // Looks a stream number up in one of the two volume tables and throws for a number the table
    // does not hold. It is called with the state lock held; the lock guard releases it when the
    // exception leaves.
    const auto it = table.find(s);
    if (it == table.end())
      throw JavaException("java.lang.IllegalArgumentException",
                          "Bad stream type " + std::to_string(s));
    return it->second;
  };
  vm_.DefineClass(kAudioManager)
      .StaticField("MODE_NORMAL", std::int32_t{0})
      .StaticField("MODE_RINGTONE", std::int32_t{1})
      .StaticField("MODE_IN_CALL", std::int32_t{2})
      .StaticField("MODE_IN_COMMUNICATION", std::int32_t{3})
      .StaticField("STREAM_VOICE_CALL", std::int32_t{0})
      .StaticField("STREAM_SYSTEM", std::int32_t{1})
      .StaticField("STREAM_RING", std::int32_t{2})
      .StaticField("STREAM_MUSIC", std::int32_t{3})
      .StaticField("STREAM_ALARM", std::int32_t{4})
      .StaticField("STREAM_NOTIFICATION", std::int32_t{5})
      .Method("getMode",
              [state](SimObject&, SimCall&) -> SimValue {
                std::lock_guard g(state->mutex);
                return static_cast<std::int32_t>(state->audio.mode);
              })
      .Method("setMode",
              [state](SimObject&, SimCall& call) -> SimValue {
                const int mode = call.Int(0);
                std::lock_guard g(state->mutex);
                if (mode >= 0 && mode <= 6) state->audio.mode = mode;  // others are ignored
                return {};
              })
      .Method("isSpeakerphoneOn",
              [state](SimObject&, SimCall&) -> SimValue {
                std::lock_guard g(state->mutex);
                return state->audio.speakerphoneOn;
              })
      .Method("setSpeakerphoneOn",
              [state](SimObject&, SimCall& call) -> SimValue {
                const bool on = call.Bool(0);
                std::lock_guard g(state->mutex);
                state->audio.speakerphoneOn = on;
                return {};
              })
      .Method("getStreamVolume",
              [state, stream](SimObject&, SimCall& call) -> SimValue {
                const int s = call.Int(0);
                std::lock_guard g(state->mutex);
                return static_cast<std::int32_t>(stream(state->audio.volume, s));
              })
      .Method("getStreamMaxVolume",
              [state, stream](SimObject&, SimCall& call) -> SimValue {
                const int s = call.Int(0);
                std::lock_guard g(state->mutex);
                return static_cast<std::int32_t>(stream(state->audio.maxVolume, s));
              })
      .Method("setStreamVolume", [state, stream](SimObject&, SimCall& call) -> SimValue {
        const int s = call.Int(0);
        const int index = call.Int(1);
        call.Int(2);  // flags: the simulation shows no volume panel either way
        std::lock_guard g(state->mutex);
        // Looked up first, so an unknown stream throws before anything is changed. With a maximum
        // of 15, index 20 is stored as 15 and index -1 as 0.
        const int max = stream(state->audio.maxVolume, s);
        state->audio.volume[s] = std::clamp(index, 0, max);
        // Counts every accepted call, including one that sets the volume it already had.
        ++state->audio.setStreamVolumeCalls;
        return {};
      });

  // ---- notification manager ----
  vm_.DefineClass(kNotificationManager)
      .Method("areNotificationsEnabled",
              [state](SimObject&, SimCall&) -> SimValue {
                std::lock_guard g(state->mutex);
                return state->notificationsEnabled;
              })
      .Method("cancelAll", [state](SimObject&, SimCall&) -> SimValue {
        std::lock_guard g(state->mutex);
        // The number of shown notifications drops to zero while the number of calls grows, so a
        // call with nothing to cancel can still be observed.
        state->activeNotifications = 0;
        ++state->cancelAllCalls;
        return {};
      });

  // ---- window and views ----
  vm_.DefineClass(kRect)
      .Field("left", std::int32_t{0})
      .Field("top", std::int32_t{0})
      .Field("right", std::int32_t{0})
      .Field("bottom", std::int32_t{0})
      .Constructor([state](SimObject& self, SimCall& call) {
        {
          std::lock_guard g(state->mutex);
          state->ThrowIfFailing("<init>");
        }
        // A Rect made without four numbers keeps the zeros its fields are declared with.
        if (call.size() == 4) SetRect(self, call.Int(0), call.Int(1), call.Int(2), call.Int(3));
      })
      .Method("height", [](SimObject& self, SimCall&) -> SimValue {
        // Plain subtraction without a lower limit: top 80 and bottom 1200 give 1120.
        return AsInt(self.fields["bottom"]) - AsInt(self.fields["top"]);
      });
  vm_.DefineClass(kInsets)
      .Field("left", std::int32_t{0})
      .Field("top", std::int32_t{0})
      .Field("right", std::int32_t{0})
      .Field("bottom", std::int32_t{0});
  vm_.DefineClass("android.view.WindowInsets$Type")
      .StaticMethod("ime", [state](SimCall&) -> SimValue {
        std::lock_guard g(state->mutex);
        state->ThrowIfFailing("ime");
        // Below API level 30 the whole Type class is absent, hence a missing class here, where
        // isVisible and getInsets report a missing method.
        if (state->setup.sdkInt < 30)
          throw JavaException("java.lang.NoClassDefFoundError", "android.view.WindowInsets$Type");
        return std::int32_t{kImeTypeMask};
      });
  vm_.DefineClass(kWindowInsets)
      .Method("isVisible",
              [state](SimObject&, SimCall& call) -> SimValue {
                const int mask = call.Int(0);
                std::lock_guard g(state->mutex);
                state->ThrowIfFailing("isVisible");
                RequireTypedInsets(state->setup.sdkInt, "isVisible");
                // Only the keyboard's bit is looked at. A mask without it answers false whatever
                // the window shows.
                return (mask & kImeTypeMask) != 0 && state->window.imeVisible;
              })
      .Method("getInsets", [state](SimObject&, SimCall& call) -> SimValue {
        const int mask = call.Int(0);
        int bottom = 0;
        {
          std::lock_guard g(state->mutex);
          state->ThrowIfFailing("getInsets");
          RequireTypedInsets(state->setup.sdkInt, "getInsets");
          // Just the bottom inset is ever filled: a visible keyboard of height 800 gives bottom
          // 800 and zeros elsewhere, a hidden one gives all zeros.
          if ((mask & kImeTypeMask) != 0 && state->window.imeVisible)
            bottom = state->window.imeHeight;
        }
        auto insets = call.vm().NewObject(kInsets);
        insets->fields["bottom"] = bottom;
        return insets;
      });
  // Makes a new Java object on each call. Two requests for the decor view give two objects that
  // report the same figures, so callers cannot rely on object identity.
  auto makeView = [](SimJavaVm& vm, ViewRole role) {
    auto view = vm.NewObject(kView);
    view->state = role;
    return view;
  };
  vm_.DefineClass(kView)
      .Method("findViewById",
              [state, makeView](SimObject&, SimCall& call) -> SimValue {
                const int id = call.Int(0);
                bool found = false;
                {
                  std::lock_guard g(state->mutex);
                  state->ThrowIfFailing("findViewById");
                  // The content view is the one id that can be found, and only while the window is
                  // set to have it; every other id gives null. Which view the search starts from
                  // makes no difference.
                  found = id == kContentViewId && state->window.hasContentView;
                }
                if (!found) return {};
                return makeView(call.vm(), ViewRole::Content);
              })
      .Method("getHeight",
              [state](SimObject& self, SimCall&) -> SimValue {
                std::lock_guard g(state->mutex);
                state->ThrowIfFailing("getHeight");
                const auto& w = state->window;
                // The decor view has a height of its own, the content view's is the distance
                // between its edges: bottom 2300 and top 80 give 2220.
                return self.State<ViewRole>() == ViewRole::Decor ? w.decorHeight
                                                                 : w.contentBottom - w.contentTop;
              })
      .Method("getWidth",
              [state](SimObject&, SimCall&) -> SimValue {
                std::lock_guard g(state->mutex);
                return state->window.width;
              })
      .Method("getGlobalVisibleRect",
              [state](SimObject& self, SimCall& call) -> SimValue {
                auto rect = RectArg(call, 0);
                std::lock_guard g(state->mutex);
                state->ThrowIfFailing("getGlobalVisibleRect");
                const auto& w = state->window;
                if (self.State<ViewRole>() == ViewRole::Decor) {
                  SetRect(*rect, 0, 0, w.width, w.decorHeight);
                  return true;
                }
                // When the content is not visible the caller's Rect stays as it was, so its values
                // mean something only after a true result.
                if (!w.contentVisible) return false;
                SetRect(*rect, 0, w.contentTop, w.width, w.contentBottom);
                return true;
              })
      .Method("getWindowVisibleDisplayFrame",
              [state](SimObject&, SimCall& call) -> SimValue {
                auto rect = RectArg(call, 0);
                std::lock_guard g(state->mutex);
                state->ThrowIfFailing("getWindowVisibleDisplayFrame");
                const auto& w = state->window;
                // An explicit bottom edge wins. Otherwise a visible keyboard is taken off the
                // window: a height of 2400 and a keyboard of 900 leave the frame ending at 1500.
                const int bottom =
                    w.visibleFrameBottom.value_or(w.decorHeight - (w.imeVisible ? w.imeHeight : 0));
                SetRect(*rect, 0, 0, w.width, bottom);
                return {};
              })
      .Method("getRootWindowInsets", [state](SimObject&, SimCall& call) -> SimValue {
        {
          std::lock_guard g(state->mutex);
          state->ThrowIfFailing("getRootWindowInsets");
          if (state->setup.sdkInt < 23)
            throw JavaException("java.lang.NoSuchMethodError", "getRootWindowInsets");
          // Null stands for a view that has no insets to report, a case separate from the missing
          // method on levels below 23.
          if (!state->window.hasRootInsets) return {};
        }
        // The object carries no figures. isVisible and getInsets read the window state when they
        // are called, so insets fetched earlier show a keyboard that opened since.
        return call.vm().NewObject(kWindowInsets);
      });
  vm_.DefineClass(kWindow).Method("getDecorView",
                                  [state, makeView](SimObject&, SimCall& call) -> SimValue {
                                    {
                                      std::lock_guard g(state->mutex);
                                      state->ThrowIfFailing("getDecorView");
                                    }
                                    return makeView(call.vm(), ViewRole::Decor);
                                  });

  // ---- the activity and its application ----
  auto contextMethods = [state](SimClass cls) {
    cls.Method("getPackageName",
               [state](SimObject&, SimCall&) -> SimValue {
                 std::lock_guard g(state->mutex);
                 return state->setup.app.packageId;
               })
        .Method("getPackageManager",
                [](SimObject&, SimCall& call) -> SimValue {
                  return call.vm().NewObject(kPackageManager);
                })
        .Method(
            "getApplicationContext",
            [](SimObject&, SimCall& call) -> SimValue { return call.vm().NewObject(kApplication); })
        .Method("getSystemService", [state](SimObject&, SimCall& call) -> SimValue {
          const auto name = call.OptString(0).value_or("");
          if (name == "audio") {
            // Without an audio manager the code falls through to the final return and the caller
            // gets null, as for an unknown service name.
            bool present = false;
            {
              std::lock_guard g(state->mutex);
              present = state->audioPresent;
            }
            if (present) return call.vm().NewObject(kAudioManager);
          }
          if (name == "notification") return call.vm().NewObject(kNotificationManager);
          return {};
        });
  };
  contextMethods(vm_.DefineClass(kApplication));
  auto activity = vm_.DefineClass(kPlayerActivityClass);
  contextMethods(activity);
  // Starts out null because the activity object cannot exist before its class is defined; the last
  // line of Define fills it in.
  activity.StaticField("currentActivity", SimValue())
      .Method("runOnUiThread",
              [](SimObject&, SimCall& call) -> SimValue {
                auto runnable = call.Object(0);
                if (!runnable) throw JavaException("java.lang.NullPointerException", "runnable");
                // Android's UI thread is another thread than the engine's: the runnable
                // runs there later, and what it throws does not reach the caller.
                auto& vm = call.vm();
                // The lambda holds the runnable by value, which keeps it alive until the other
                // thread gets to it. The VM is held by reference and has to outlive that thread's
                // work.
                vm.RunOnJavaThread([&vm, runnable] { vm.Invoke(runnable, "run"); });
                return {};
              })
      .Method("setVolumeControlStream",
              [state](SimObject&, SimCall& call) -> SimValue {
                const int s = call.Int(0);
                std::lock_guard g(state->mutex);
                state->audio.volumeControlStream = s;
                return {};
              })
      .Method("getVolumeControlStream",
              [state](SimObject&, SimCall&) -> SimValue {
                std::lock_guard g(state->mutex);
                return state->audio.volumeControlStream;
              })
      .Method("getIntent",
              [state](SimObject&, SimCall& call) -> SimValue {
                std::optional<LaunchExtras> extras;
                {
                  std::lock_guard g(state->mutex);
                  extras = state->launchExtras;
                }
                if (!extras) return {};
                // Each call builds a new intent from the stored extras, so changes a caller makes
                // to one are not seen by the next getIntent.
                auto intent = call.vm().NewObject(kIntent, {kActionMain});
                for (auto& [key, value] : *extras)
                  Put(intent->State<IntentData>().extras, key, Text(value));
                return intent;
              })
      .Method("startActivity",
              [state](SimObject&, SimCall& call) -> SimValue {
                auto intent = call.Object(0);
                if (!intent || intent->className() != kIntent)
                  throw JavaException("java.lang.NullPointerException", "intent");
                // Taken before the lock, while the Java object is read; from here on only the copy
                // is used.
                auto record = Snapshot(*intent);
                std::function<void(const IntentRecord&)> hook;
                {
                  std::lock_guard g(state->mutex);
                  state->started.push_back(record);
                  hook = state->onStarted;
                }
                // Runs without the lock because the mutex is not recursive: a hook that calls
                // StartedActivities would otherwise block itself. The record is already in the
                // list by then, so such a hook finds it there.
                if (hook) hook(record);
                return {};
              })
      .Method("getWindow", [state](SimObject&, SimCall& call) -> SimValue {
        {
          std::lock_guard g(state->mutex);
          state->ThrowIfFailing("getWindow");
        }
        return call.vm().NewObject(kWindow);
      });
  // Created once and kept, so hiding and showing the activity later gives Java the same object
  // again.
  state->activity = vm_.NewObject(kPlayerActivityClass);
  SetActivityPresent(true);
}

HapticsControl& SimAndroid::Haptics() {
  return *haptics_;
}

// Changes only the static field through which Java code finds the activity. The object itself
// stays alive, and calls on a reference obtained earlier still work.
void SimAndroid::SetActivityPresent(bool present) {
  vm_.SetStaticField(kPlayerActivityClass, "currentActivity",
                     present ? SimValue(state_->activity) : SimValue());
}

// Passing no value ends the failure, and getPackageInfo answers from the setup again. FailStatFs
// works the same way for new StatFs objects.
void SimAndroid::FailPackageInfo(std::optional<JavaException> error) {
  std::lock_guard g(state_->mutex);
  state_->packageInfoError = std::move(error);
}

// Takes effect with the next getPackageInfo; a PackageInfo already handed out keeps the code it
// was filled with.
void SimAndroid::SetVersionCode(int versionCode) {
  std::lock_guard g(state_->mutex);
  state_->setup.app.versionCode = versionCode;
}

void SimAndroid::FailStatFs(std::optional<JavaException> error) {
  std::lock_guard g(state_->mutex);
  state_->statFsError = std::move(error);
}

// Replaces the host's figures for every path until it is called without a value. A failure set
// with FailStatFs still takes precedence.
void SimAndroid::OverrideStatFs(std::optional<StatFsFigures> figures) {
  std::lock_guard g(state_->mutex);
  state_->statFsOverride = figures;
}

void SimAndroid::SetSdkInt(int sdkInt) {
  {
    // The lock ends before the VM is entered. Java methods take this lock from within VM calls, so
    // holding it while calling into the VM would reverse that order.
    std::lock_guard g(state_->mutex);
    state_->setup.sdkInt = sdkInt;
  }
  vm_.SetStaticField("android.os.Build$VERSION", "SDK_INT", static_cast<std::int32_t>(sdkInt));
}

void SimAndroid::SetManufacturer(std::string manufacturer) {
  // Done first because the text is moved into the setup afterwards. BRAND was filled from the same
  // text in Define and keeps its earlier value.
  vm_.SetStaticField("android.os.Build", "MANUFACTURER", manufacturer);
  std::lock_guard g(state_->mutex);
  state_->setup.manufacturer = std::move(manufacturer);
}

AudioState SimAndroid::Audio() const {
  std::lock_guard g(state_->mutex);
  return state_->audio;
}

void SimAndroid::SetAudio(AudioState state) {
  std::lock_guard g(state_->mutex);
  // Replaces the whole record, the counter of setStreamVolume calls and the volume tables
  // included. To change a single figure, start from the copy that Audio() returns.
  state_->audio = std::move(state);
}

void SimAndroid::SetAudioManagerPresent(bool present) {
  std::lock_guard g(state_->mutex);
  // Affects later getSystemService calls only; an audio manager object obtained before goes on
  // working.
  state_->audioPresent = present;
}

void SimAndroid::SetNotificationsEnabled(bool enabled) {
  std::lock_guard g(state_->mutex);
  state_->notificationsEnabled = enabled;
}

void SimAndroid::PostNotification() {
  std::lock_guard g(state_->mutex);
  // Only a number is kept, with no content for each notification; cancelAll sets it back to zero.
  ++state_->activeNotifications;
}

int SimAndroid::ActiveNotifications() const {
  std::lock_guard g(state_->mutex);
  return state_->activeNotifications;
}

int SimAndroid::CancelAllCalls() const {
  std::lock_guard g(state_->mutex);
  return state_->cancelAllCalls;
}

void SimAndroid::SetLaunchIntent(std::optional<LaunchExtras> extras) {
  std::lock_guard g(state_->mutex);
  // No value makes getIntent return null, while an empty set of extras makes it return an intent
  // whose getExtras is null.
  state_->launchExtras = std::move(extras);
}

std::vector<IntentRecord> SimAndroid::StartedActivities() const {
  std::lock_guard g(state_->mutex);
  // A copy in the order of the starts. Entries are only ever appended, so a caller interested in
  // new ones has to remember the earlier size.
  return state_->started;
}

void SimAndroid::OnActivityStarted(std::function<void(const IntentRecord&)> hook) {
  std::lock_guard g(state_->mutex);
  // There is one hook at a time: setting another replaces it. A start that already copied the old
  // hook still calls that one.
  state_->onStarted = std::move(hook);
}

WindowState SimAndroid::Window() const {
  std::lock_guard g(state_->mutex);
  return state_->window;
}

void SimAndroid::SetWindow(WindowState state) {
  std::lock_guard g(state_->mutex);
  // Views, frames and insets read this at each call, so the new figures show at once in Java
  // objects that already exist.
  state_->window = state;
}

void SimAndroid::FailWindowCall(const std::string& method, std::optional<JavaException> error) {
  // After a failure is set for "getHeight", each getHeight call throws it until this is called for
  // the same name without an error. A second error for a name replaces the first.
  std::lock_guard g(state_->mutex);
  if (error)
    state_->windowFailures.insert_or_assign(method, std::move(*error));
  else
    state_->windowFailures.erase(method);
}

}  // namespace zarnovel::platform::sim
