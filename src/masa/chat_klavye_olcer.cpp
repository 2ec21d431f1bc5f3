// The chat keyboard's height, measured through Android's views. The engine's own
// keyboard area is late or empty on many phones, so Android is asked first: the
// content view's visible rectangle against the input method's window insets (API
// level 30 and above), or against the window's visible display frame. The views
// and the rectangle are looked up once and kept for the process; the first
// failure switches the Android measurement off for good, and the engine's area
// answers from then on.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/java.hpp"
#include "zarnovel/chat_keyboard.hpp"

namespace zarnovel::masa {
namespace {

using platform::JavaObject;

// Below this share of the content height, a gap under the visible frame is a
// navigation or status bar, not a keyboard.
constexpr float kKeyboardShare = 0.15f;
constexpr int kInsetsApiLevel = 30;

struct State {
  bool _hazir = false;
  bool _bozuk = false;
  int _sdk = 0;
  int _imeType = 0;
  JavaObject _decor;
  JavaObject _content;
  JavaObject _rect;
};

State& S() {
  static State state;
  return state;
}

const platform::ResetHook kReset{[] { S() = State{}; }};

// Looks the handles up once. Nothing is kept unless all of them were found, so a
// failure leaves no half-prepared state behind.
void Hazirla(State& s, platform::JavaVm& java) {
  if (s._hazir) return;
  State ready;
  ready._sdk = java.FindClass("android.os.Build$VERSION").GetStatic<std::int32_t>("SDK_INT");
  {
    const auto activity = java.CurrentActivity();
    const auto window = activity.Call<JavaObject>("getWindow");
    ready._decor = window.Call<JavaObject>("getDecorView");
  }
  ready._content =
      ready._decor.Call<JavaObject>("findViewById", std::int32_t{ChatKlavyeOlcer::ContentId});
  if (!ready._content) ready._content = ready._decor;
  ready._rect = java.New("android.graphics.Rect");
  if (ready._sdk >= kInsetsApiLevel)
    ready._imeType =
        java.FindClass("android.view.WindowInsets$Type").CallStatic<std::int32_t>("ime");
  ready._hazir = true;
  s = std::move(ready);
}

// The keyboard's top in the decor view by the input method's insets; nothing when
// the insets do not show a keyboard.
std::optional<std::int64_t> KeyboardTopByInsets(const State& s) {
  const auto insets = s._decor.Call<JavaObject>("getRootWindowInsets");
  if (!insets || !insets.Call<bool>("isVisible", std::int32_t{s._imeType})) return std::nullopt;
  const auto ime = insets.Call<JavaObject>("getInsets", std::int32_t{s._imeType});
  if (!ime) return std::nullopt;
  const std::int64_t bottom = ime.Get<std::int32_t>("bottom");
  if (bottom < 1) return std::nullopt;
  return std::int64_t{s._decor.Call<std::int32_t>("getHeight")} - bottom;
}

// Android reports view pixels as ints; their differences are taken wide, so that
// no figure a view reports can overflow them.
float Measure(State& s, platform::Engine& engine) {
  Hazirla(s, engine.java());
  if (!s._content.Call<bool>("getGlobalVisibleRect", s._rect)) return 0;
  const std::int64_t top = s._rect.Get<std::int32_t>("top");
  const std::int64_t bottom = s._rect.Get<std::int32_t>("bottom");
  const std::int64_t contentHeight = bottom - top;
  if (contentHeight < 1) return 0;

  std::int64_t cover = 0;
  const auto keyboardTop =
      s._sdk >= kInsetsApiLevel ? KeyboardTopByInsets(s) : std::optional<std::int64_t>();
  if (keyboardTop) {
    cover = bottom - *keyboardTop;
  } else {
    s._decor.Call("getWindowVisibleDisplayFrame", s._rect);
    const std::int64_t visibleBottom = s._rect.Get<std::int32_t>("bottom");
    if (visibleBottom < 1) return 0;
    cover = bottom - visibleBottom;
    if (!(static_cast<float>(cover) > static_cast<float>(contentHeight) * kKeyboardShare)) return 0;
  }
  if (cover < 1) return 0;
  const float screenHeight = static_cast<float>(engine.system.screen.height);
  return screenHeight / static_cast<float>(contentHeight) * static_cast<float>(cover);
}

float AndroidPx(platform::Engine& engine) {
  auto& s = S();
  // Another platform has no Android views to ask: nothing to measure, and
  // nothing has failed.
  if (s._bozuk || engine.app.platform != "android" || !engine.java().available()) return 0;
  try {
    return Measure(s, engine);
  } catch (...) {
    s._bozuk = true;
    engine.console.Warning(
        "[ChatKlavyeOlcer] Android klavye ölçümü kapatıldı, area kullanılacak: " +
        InnermostMessage(std::current_exception()));
    return 0;
  }
}

}  // namespace

float ChatKlavyeOlcer::YukseklikPx() {
  auto* engine = platform::Engine::TryCurrent();
  if (!engine) return 0;
  float h = AndroidPx(*engine);
  const auto& keyboard = engine->system.onScreenKeyboard;
  if (!(h > 0) && keyboard.supported) h = keyboard.areaHeight;
  return h > 0 ? h : 0;
}

}  // namespace zarnovel::masa
