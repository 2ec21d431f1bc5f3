/*
 * Asks the shell for its info, then registers push handlers and requests the permission, token and
 * opening message, whose answers arrive later in callbacks. The Keys routine polls once a frame
 * for the vibration and sharing keys. Callbacks of one-time requests hold a weak reference to
 * alive_ and fall silent once the object is gone, while the two lasting push handlers are removed
 * by the destructor.
 */
#include "sample_device.hpp"

#include <exception>
#include <optional>
#include <string>

#include "zarnovel/call_names.hpp"
#include "zarnovel/engine.hpp"
#include "zarnovel/shell_info.hpp"

namespace sample {
namespace {

using zarnovel::engine::Log;

constexpr const char* kTag = "[Zarnovel.Game] ";
// Two short taps; the format is agreed with the app's own vibration class.
constexpr const char* kTitresim = R"({"pattern":[0,40,60,40],"amplitudes":[0,180,0,255]})";
constexpr const char* kDavet =
    R"({"metin":"Masama gel! Zarnovel'de 42 numaralı masada bir yer boş: zarnovel://masa/42","baslik":"Masaya davet"})";

// An exception_ptr can't be read directly, so it is rethrown and caught here; anything not derived
// from std::exception gets the fixed text.
std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "bilinmeyen hata";
  }
}

// Prints a named call's answer, or its failure.
void PrintCall(const std::shared_ptr<bool>& alive, zarnovel::IShellServices& services,
               const char* name, const std::string& json = "") {
  std::weak_ptr<bool> weak = alive;
  // The callback keeps name as a bare pointer, so callers must pass text that outlives the call,
  // as the ShellCallNames constants do.
  services.Call(name, json).Then([weak, name](const zarnovel::Task<std::string>& t) {
    if (weak.expired()) return;
    if (t.IsFaulted())
      Log(std::string(kTag) + name + " başarısız: " + ErrorText(t.Error()));
    else
      Log(std::string(kTag) + name + " → " + t.Result());
  });
}

}  // namespace

SampleDevice::SampleDevice(zarnovel::IShellServices& services) : services_(services) {
  PrintCall(alive_, services_, zarnovel::ShellCallNames::Info);
  auto* push = services_.Push();
  if (!push) return;
  std::weak_ptr<bool> weak = alive_;
  tokenChanged_ = push->AddTokenChanged(
      [](const std::string& token) { Log(std::string(kTag) + "push token değişti: " + token); });
  messageReceived_ = push->AddMessageReceived(
      [](const std::string& json) { Log(std::string(kTag) + "push mesajı: " + json); });
  push->RequestPermission().Then([weak](const zarnovel::Task<bool>& t) {
    if (!weak.expired()) Log(std::string(kTag) + "bildirim izni: " + (t.Result() ? "var" : "yok"));
  });
  push->GetToken().Then([weak](const zarnovel::Task<std::optional<std::string>>& t) {
    if (!weak.expired()) Log(std::string(kTag) + "push token: " + t.Result().value_or("(yok)"));
  });
  push->GetInitialMessage().Then([weak](const zarnovel::Task<std::optional<std::string>>& t) {
    if (weak.expired()) return;
    // An empty result prints nothing, unlike the token above, which prints a placeholder.
    if (const auto& json = t.Result())
      Log(std::string(kTag) + "uygulamayı açan bildirim: " + *json);
  });
  runner_.Start(Keys());
  Log(std::string(kTag) + "tuşlar: v titreşim, i masaya davet paylaş");
}

SampleDevice::~SampleDevice() {
  if (auto* push = services_.Push()) {
    push->RemoveTokenChanged(tokenChanged_);
    push->RemoveMessageReceived(messageReceived_);
  }
}

zarnovel::Routine SampleDevice::Keys() {
  for (;;) {
    if (zarnovel::engine::KeyTyped('v')) {
      // Vibration needs three things: a shell that implements the V3 interface, the Haptics
      // capability and a non-null Haptics object. If one is lacking, the key only logs that there
      // is no vibration.
      auto* v3 = dynamic_cast<zarnovel::IShellServicesV3*>(&services_);
      if (v3 && services_.Has(zarnovel::ShellCapability::Haptics) && v3->Haptics()) {
        v3->Haptics()->Play(kTitresim);
        Log(std::string(kTag) + "titreşim çalındı" +
            (v3->Haptics()->HasAmplitudeControl() ? " (güç ayarlı)" : ""));
      } else {
        Log(std::string(kTag) + "bu cihazda titreşim yok");
      }
    }
    if (zarnovel::engine::KeyTyped('i'))
      PrintCall(alive_, services_, zarnovel::ShellCallNames::Paylas, kDavet);
    co_await zarnovel::NextFrame();
  }
}

}  // namespace sample
