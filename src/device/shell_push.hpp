#pragma once
// Push notifications over the cloud messaging SDK: the notification permission,
// the registration token and its changes, every incoming message as a small JSON
// text, and the notification the user tapped to open the app, handed to the game
// once per message id (also across restarts). The SDK's events come on its own
// thread; they only post to the main thread, where the game's events are raised and
// all state changes. The service object makes one instance.

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zarnovel/push.hpp"
#include "zarnovel/routine.hpp"

namespace zarnovel::platform {
struct CloudMessage;
}

namespace zarnovel::device {

class ShellPush final : public IShellPush {
 public:
  static constexpr const char* BildirimIzni = "android.permission.POST_NOTIFICATIONS";
  static constexpr const char* SonAcilanAnahtar = "zv.push.sonAcilan";
  // This build always offers push.
  static constexpr bool Destekleniyor = true;

  using Alanlar = std::vector<std::pair<std::string, std::string>>;

  ShellPush();
  ~ShellPush() override;
  ShellPush(const ShellPush&) = delete;
  ShellPush& operator=(const ShellPush&) = delete;

  Task<bool> RequestPermission() override;
  Task<std::optional<std::string>> GetToken() override;
  EventToken AddTokenChanged(std::function<void(const std::string&)> handler) override;
  void RemoveTokenChanged(EventToken token) override;
  EventToken AddMessageReceived(std::function<void(const std::string&)> handler) override;
  void RemoveMessageReceived(EventToken token) override;
  Task<std::optional<std::string>> GetInitialMessage() override;
  void Clear() override;

  // Notifications are enabled for the app (false without Android).
  static bool IzinVar();

  // The message JSON: {"acildi":true|false, then each field as a string pair in
  // order ("acildi" fields left out)}, without blanks.
  static std::string Json(const Alanlar& alanlar, bool acildi);
  // Tab, line feed, carriage return, quote and backslash escaped; other characters
  // below 32 become a blank; everything else as it is.
  static std::string Kacis(std::string_view metin);

 private:
  struct Durum;
  Task<bool> Hazirla();
  static void MesajGeldi(Durum& d, const platform::CloudMessage& m);
  static void Beklet(Durum& d, std::string json, const std::optional<std::string>& id);
  static void IntentOku(Durum& d);
  static int SdkSurum();
  // Hands out the opening message once its id is on disk.
  static Routine KayittanSonra(std::shared_future<bool> kayit,
                               TaskCompletionSource<std::optional<std::string>> tcs,
                               std::optional<std::string> json);

  std::shared_ptr<Durum> _d;
};

}  // namespace zarnovel::device
