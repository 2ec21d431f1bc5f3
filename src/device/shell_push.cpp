#include "device/shell_push.hpp"

#include <exception>
#include <future>

#include "device/device_console.hpp"
#include "platform/engine.hpp"
#include "platform/java.hpp"
#include "platform/messaging.hpp"
#include "platform/permissions.hpp"
#include "shell/future_ready.hpp"
#include "shell/shell_runtime.hpp"
#include "shell/text.hpp"

namespace zarnovel::device {
namespace {

using platform::JavaObject;

// The Android notification manager, or null without an activity.
JavaObject Yonetici() {
  auto activity = platform::Engine::Current().java().CurrentActivity();
  if (!activity) return {};
  return activity.Call<JavaObject>("getSystemService", "notification");
}

// The Java calls need Android; elsewhere push answers no without trying.
bool JavaVar() {
  // TryCurrent rather than Current, because this is also asked when no engine runs; the answer is
  // then no.
  auto* engine = platform::Engine::TryCurrent();
  return engine && engine->app.platform == "android" && engine->java().available();
}

// Keys the messaging service adds for itself, kept out of the game's JSON. rfind with position 0
// is a prefix test: "google.message_id" is skipped, while "my.google.id" stays.
bool AtlanacakAnahtar(const std::string& key) {
  return key.empty() || key.rfind("google.", 0) == 0 || key.rfind("gcm.", 0) == 0 ||
         key == "from" || key == "collapse_key";
}

// Overwrites a field of the same name in its place, otherwise appends, so the JSON never gets a
// second field for a key set here.
void AlanKoy(ShellPush::Alanlar& alanlar, const std::string& key, std::string value) {
  for (auto& [k, v] : alanlar)
    if (k == key) {
      v = std::move(value);
      return;
    }
  alanlar.emplace_back(key, std::move(value));
}

}  // namespace

// Held by shared_ptr so that callbacks can keep a weak reference and notice that the service has
// gone.
struct ShellPush::Durum {
  Event<const std::string&> tokenChanged;
  Event<const std::string&> messageReceived;
  // The one preparation that all callers share, empty until the first Hazirla.
  std::optional<Task<bool>> hazirlik;
  // The tapped message waiting for GetInitialMessage, with its id below; the two are set and
  // cleared together.
  std::optional<std::string> bekleyen;
  std::optional<std::string> bekleyenId;
  // The SDK listeners, once subscribed (removed again when the service goes).
  platform::CloudMessaging* messaging = nullptr;
  EventToken tokenAbone;
  EventToken mesajAbone;
};

ShellPush::ShellPush() : _d(std::make_shared<Durum>()) {}

ShellPush::~ShellPush() {
  auto* engine = platform::Engine::TryCurrent();
  // The stored pointer is raw, so it is used only when the running engine still has that same
  // messaging object.
  if (_d->messaging && engine && engine->messaging() == _d->messaging) {
    _d->messaging->RemoveTokenReceived(_d->tokenAbone);
    _d->messaging->RemoveMessageReceived(_d->mesajAbone);
  }
}

std::string ShellPush::Kacis(std::string_view metin) {
  std::string out;
  out.reserve(metin.size());
  // The SDK and the Java bridge hand over bytes, not necessarily UTF-8: each
  // ill-formed sequence becomes U+FFFD, so the game always gets valid JSON.
  for (std::size_t pos = 0; pos < metin.size();) {
    const char32_t c = text::NextCodePoint(metin, pos);
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 32)
          out += ' ';
        else
          text::AppendUtf8(out, c);
    }
  }
  return out;
}

std::string ShellPush::Json(const Alanlar& alanlar, bool acildi) {
  std::string out = "{\"acildi\":";
  out += acildi ? "true" : "false";
  for (const auto& [key, value] : alanlar) {
    // The flag comes from the argument alone, and a data field of that name would repeat the key.
    // With one field a=x and true the result is {"acildi":true,"a":"x"}.
    if (key == "acildi") continue;
    out += ",\"" + Kacis(key) + "\":\"" + Kacis(value) + "\"";
  }
  out += "}";
  return out;
}

bool ShellPush::IzinVar() {
  if (!JavaVar()) return false;
  try {
    const auto yonetici = Yonetici();
    if (!yonetici) return false;
    return yonetici.Call<bool>("areNotificationsEnabled");
  } catch (...) {
    WarnFailure("[Push] izin okunamadı: ", std::current_exception());
    return false;
  }
}

// A level that cannot be read becomes 0, which RequestPermission treats like an old Android.
int ShellPush::SdkSurum() {
  if (!JavaVar()) return 0;
  try {
    return platform::Engine::Current()
        .java()
        .FindClass("android.os.Build$VERSION")
        .GetStatic<std::int32_t>("SDK_INT");
  } catch (...) {
    return 0;
  }
}

Task<bool> ShellPush::RequestPermission() {
  if (IzinVar()) return Task<bool>::FromResult(true);
  // The notification permission can be asked for at run time only from API level 33. Below that no
  // dialog would change the answer, so the task ends with false at once.
  if (SdkSurum() <= 32) return Task<bool>::FromResult(false);
  ShellRuntime::Ensure();
  TaskCompletionSource<bool> tcs;
  // Makes one callback per possible answer. Each posts to the main thread before it completes the
  // task, so the code waiting on the task goes on there.
  auto answer = [tcs](bool granted) {
    return [tcs, granted](const std::string&) {
      ShellRuntime::Post([tcs, granted]() mutable { tcs.TrySetResult(granted); });
    };
  };
  try {
    // A denial the user asked to keep is a denial: the game only learns yes or no.
    platform::Permissions::RequestUserPermission(BildirimIzni,
                                                 {answer(true), answer(false), answer(false)});
  } catch (...) {
    WarnFailure("[Push] izin istenemedi: ", std::current_exception());
    tcs.TrySetResult(false);
  }
  return tcs.GetTask();
}

Task<bool> ShellPush::Hazirla() {
  if (_d->hazirlik) return *_d->hazirlik;
  ShellRuntime::Ensure();
  TaskCompletionSource<bool> tcs;
  _d->hazirlik = tcs.GetTask();
  auto* engine = platform::Engine::TryCurrent();
  auto* messaging = engine ? engine->messaging() : nullptr;
  if (!messaging) {
    ConsoleWarning("[Push] Firebase hazır değil");
    tcs.TrySetResult(false);
    return *_d->hazirlik;
  }
  std::weak_ptr<Durum> weak = _d;
  messaging->CheckDependencies([weak, tcs, messaging](platform::DependencyStatus status) {
    ShellRuntime::Post([weak, tcs, messaging, status]() mutable {
      auto d = weak.lock();
      if (!d || status != platform::DependencyStatus::Available) {
        if (d) ConsoleWarning("[Push] Firebase hazır değil");
        tcs.TrySetResult(false);
        return;
      }
      d->messaging = messaging;
      // The launch intent is read before any message of the SDK can arrive: when
      // both carry the tapped notification, the intent's copy is the one kept,
      // whatever thread comes first.
      IntentOku(*d);
      d->tokenAbone = messaging->AddTokenReceived([weak](const std::string& token) {
        ShellRuntime::Post([weak, token] {
          if (auto live = weak.lock()) live->tokenChanged.Raise(token);
        });
      });
      d->mesajAbone = messaging->AddMessageReceived([weak](const platform::CloudMessage& m) {
        ShellRuntime::Post([weak, m] {
          if (auto live = weak.lock()) MesajGeldi(*live, m);
        });
      });
      tcs.TrySetResult(true);
    });
  });
  return *_d->hazirlik;
}

Task<std::optional<std::string>> ShellPush::GetToken() {
  TaskCompletionSource<std::optional<std::string>> tcs;
  std::weak_ptr<Durum> weak = _d;
  Hazirla().Then([weak, tcs](const Task<bool>& hazir) mutable {
    auto d = weak.lock();
    if (!d || !hazir.Result() || !d->messaging) {
      tcs.TrySetResult(std::nullopt);
      return;
    }
    d->messaging->GetToken(
        [tcs](std::optional<std::string> token, std::optional<std::string> error) mutable {
          ShellRuntime::Post([tcs, token = std::move(token), error = std::move(error)]() mutable {
            if (error) ConsoleWarning("[Push] token alınamadı: " + *error);
            // An error wins over a token delivered with it.
            tcs.TrySetResult(error ? std::nullopt : std::move(token));
          });
        });
  });
  return tcs.GetTask();
}

EventToken ShellPush::AddTokenChanged(std::function<void(const std::string&)> handler) {
  return _d->tokenChanged.Add(std::move(handler));
}
void ShellPush::RemoveTokenChanged(EventToken token) {
  _d->tokenChanged.Remove(token);
}
EventToken ShellPush::AddMessageReceived(std::function<void(const std::string&)> handler) {
  return _d->messageReceived.Add(std::move(handler));
}
void ShellPush::RemoveMessageReceived(EventToken token) {
  _d->messageReceived.Remove(token);
}

void ShellPush::MesajGeldi(Durum& d, const platform::CloudMessage& m) {
  // The sender lets go of its copy only now, right before the game sees it; one it
  // cannot let go of is offered again later.
  if (!platform::Claim(m)) return;
  Alanlar alanlar(m.data.begin(), m.data.end());
  if (m.notification) {
    AlanKoy(alanlar, "baslik", m.notification->title.value_or(""));
    AlanKoy(alanlar, "metin", m.notification->body.value_or(""));
  }
  const std::string json = Json(alanlar, m.notificationOpened);
  if (m.notificationOpened) Beklet(d, json, m.messageId);
  d.messageReceived.Raise(json);
}

void ShellPush::Beklet(Durum& d, std::string json, const std::optional<std::string>& id) {
  if (!id || id->empty()) return;
  auto* engine = platform::Engine::TryCurrent();
  if (!engine || *id == engine->prefs().GetString(SonAcilanAnahtar, "")) return;
  // The same notification seen again (the SDK's copy of the intent's) keeps its
  // first copy.
  if (d.bekleyen && d.bekleyenId == *id) return;
  d.bekleyen = std::move(json);
  d.bekleyenId = *id;
}

void ShellPush::IntentOku(Durum& d) {
  if (!JavaVar()) return;
  try {
    const auto activity = platform::Engine::Current().java().CurrentActivity();
    if (!activity) return;
    const auto intent = activity.Call<JavaObject>("getIntent");
    if (!intent) return;
    const auto extras = intent.Call<JavaObject>("getExtras");
    if (!extras) return;
    // A launch from the home screen carries no message id, and this is where such an intent is
    // left alone.
    const auto id = extras.Call<std::optional<std::string>>("getString", "google.message_id");
    if (!id || id->empty()) return;
    Alanlar alanlar;
    const auto keys = extras.Call<JavaObject>("keySet");
    const auto it = keys.Call<JavaObject>("iterator");
    while (it.Call<bool>("hasNext")) {
      const auto keyObject = it.Call<JavaObject>("next");
      if (!keyObject) continue;
      const auto key = keyObject.Call<std::string>("toString");
      if (AtlanacakAnahtar(key)) continue;
      // getString answers null for an extra that is not text, so such extras are left out.
      if (auto value = extras.Call<std::optional<std::string>>("getString", key))
        alanlar.emplace_back(key, std::move(*value));
    }
    Beklet(d, Json(alanlar, true), id);
  } catch (...) {
    WarnFailure("[Push] intent okunamadı: ", std::current_exception());
  }
}

Task<std::optional<std::string>> ShellPush::GetInitialMessage() {
  TaskCompletionSource<std::optional<std::string>> tcs;
  std::weak_ptr<Durum> weak = _d;
  Hazirla().Then([weak, tcs](const Task<bool>&) mutable {
    auto d = weak.lock();
    if (!d) {
      tcs.TrySetResult(std::nullopt);
      return;
    }
    if (!d->bekleyen) IntentOku(*d);
    if (!d->bekleyen) {
      tcs.TrySetResult(std::nullopt);
      return;
    }
    std::optional<std::string> json = std::move(d->bekleyen);
    d->bekleyen.reset();
    auto* engine = platform::Engine::TryCurrent();
    if (!engine) {
      d->bekleyenId.reset();
      tcs.TrySetResult(std::move(json));
      return;
    }
    auto& prefs = engine->prefs();
    prefs.SetString(SonAcilanAnahtar, d->bekleyenId.value_or(""));
    d->bekleyenId.reset();
    // Durable before the game has it: a process killed right after must not hand
    // it out again at the next start. The sync runs on a worker while the frames
    // go on; whether it landed, the game gets the message (the id is remembered
    // for this run either way).
    auto kayit = prefs.SaveInBackground();
    if (Ready(kayit)) {
      tcs.TrySetResult(std::move(json));
      return;
    }
    ShellRuntime::Calistir(KayittanSonra(std::move(kayit), tcs, std::move(json)));
  });
  return tcs.GetTask();
}

Routine ShellPush::KayittanSonra(std::shared_future<bool> kayit,
                                 TaskCompletionSource<std::optional<std::string>> tcs,
                                 std::optional<std::string> json) {
  co_await WaitUntil([&kayit] { return Ready(kayit); });
  tcs.TrySetResult(std::move(json));
}

void ShellPush::Clear() {
  if (!JavaVar()) return;
  try {
    if (const auto yonetici = Yonetici()) yonetici.Call("cancelAll");
  } catch (...) {
    WarnFailure("[Push] bildirimler temizlenemedi: ", std::current_exception());
  }
}

}  // namespace zarnovel::device
