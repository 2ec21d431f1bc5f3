/*
 * Builds an Android send intent step by step through the Java bridge, wraps it in a chooser and
 * starts that from the current activity. A blank text ends the call before the engine is touched;
 * from then on every failure runs into one catch, which warns and answers false. No state is kept
 * between calls.
 */
#include "device/shell_paylas.hpp"

#include <exception>

#include "device/device_console.hpp"
#include "platform/engine.hpp"
#include "platform/java.hpp"
#include "shell/text.hpp"

namespace zarnovel::device {

bool ShellPaylas::Ac(const std::optional<std::string>& metin,
                     const std::optional<std::string>& baslik) {
  if (text::IsNullOrWhiteSpace(metin)) return false;
  // Decides both the subject and the chooser's title: a title of two spaces gives no subject and
  // the default title.
  const bool baslikVar = !text::IsNullOrWhiteSpace(baslik);
  try {
    auto& java = platform::Engine::Current().java();
    const auto intentClass = java.FindClass("android.content.Intent");
    const auto intent = intentClass.New();
    // The setters answer the intent itself: each answer is a reference of its own,
    // released as soon as it is dropped.
    intent.Call<platform::JavaObject>("setAction",
                                      intentClass.GetStatic<std::string>("ACTION_SEND"));
    intent.Call<platform::JavaObject>("setType", "text/plain");
    intent.Call<platform::JavaObject>("putExtra", intentClass.GetStatic<std::string>("EXTRA_TEXT"),
                                      *metin);
    if (baslikVar)
      intent.Call<platform::JavaObject>(
          "putExtra", intentClass.GetStatic<std::string>("EXTRA_SUBJECT"), *baslik);
    const auto chooser = intentClass.CallStatic<platform::JavaObject>(
        "createChooser", intent, baslikVar ? *baslik : std::string(VarsayilanBaslik));
    const auto activity = java.CurrentActivity();
    // Thrown into the catch below, so a missing activity is reported like a Java failure.
    if (!activity)
      throw platform::JavaException("java.lang.NullPointerException", "no current activity");
    activity.Call("startActivity", chooser);
    return true;
  } catch (...) {
    WarnFailure("[ShellPaylas] paylaş penceresi açılamadı: ", std::current_exception());
    return false;
  }
}

}  // namespace zarnovel::device
