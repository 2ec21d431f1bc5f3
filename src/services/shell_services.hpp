#pragma once
// The shell's service object: everything the game reaches through the contract.
// Its own small services (configuration, crash notes, support) live here; the
// larger ones come from their own parts of the shell as ShellServiceParts. A part
// that is not plugged in answers null, and its capabilities are not reported.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zarnovel/services.hpp"

namespace zarnovel {

// The services built elsewhere in the shell, handed to ShellServices at creation.
struct ShellServiceParts {
  std::unique_ptr<IShellPhotoPicker> photoPicker;
  std::unique_ptr<IShellAvatar> avatar;
  std::unique_ptr<IShellLiveKit> liveKit;
  std::unique_ptr<IShellAudioDevice> audioDevice;
  std::unique_ptr<IShellHaptics> haptics;
  std::unique_ptr<IShellPush> push;
  // The sign-in service: the current one (null while there is none) and the one
  // made on first use. Both empty while sign-in is not part of the build.
  std::function<IShellAuth*()> currentAuth;
  std::function<IShellAuth*()> ensureAuth;
};

// The parts of this shell's build (default_services.cpp).
ShellServiceParts DefaultServiceParts();

class ShellServices : public IShellServicesV4 {
 public:
  ShellServices();
  explicit ShellServices(ShellServiceParts parts);
  ~ShellServices() override;
  ShellServices(const ShellServices&) = delete;
  ShellServices& operator=(const ShellServices&) = delete;

  int ContractVersion() const override;
  bool Has(std::string_view capability) const override;
  IShellAuth* Auth() const override;
  IShellAuth* EnsureAuth() override;
  IShellLiveKit* LiveKit() const override;
  IShellAudioDevice* AudioDevice() const override;
  const IShellConfig& Config() const override;
  const ShellDeviceInfo& Device() override;
  void OpenUrl(std::string_view url) override;
  void OpenStore(std::string_view storeUrl = {}) override;
  EventToken AddPauseChanged(std::function<void(bool)> handler) override;
  void RemovePauseChanged(EventToken token) override;
  EventToken AddFocusChanged(std::function<void(bool)> handler) override;
  void RemoveFocusChanged(EventToken token) override;
  EventToken AddQuitting(std::function<void()> handler) override;
  void RemoveQuitting(EventToken token) override;
  EventToken AddBackPressed(std::function<void()> handler) override;
  void RemoveBackPressed(EventToken token) override;
  IShellCrash& Crash() const override;
  IShellPush* Push() const override;
  Task<std::string> Call(std::string_view name, std::string_view json) override;
  IShellPhotoPicker* PhotoPicker() const override;
  IShellAvatar* Avatar() const override;
  IShellHaptics* Haptics() const override;
  IShellSupport& Support() const override;

  // This app's store page: the store's base address + "/store/apps/details?id=" +
  // the package id; "" when the app has no package id.
  static std::string DefaultStoreUrl();

 private:
  class ShellConfig;
  class ShellCrashLog;
  class ShellSupport;

  // Made in this order by the constructor and never replaced.
  std::unique_ptr<IShellPhotoPicker> _photoPicker;
  std::unique_ptr<IShellAvatar> _avatar;
  std::unique_ptr<IShellLiveKit> _liveKit;
  std::unique_ptr<IShellAudioDevice> _audioDevice;
  std::unique_ptr<ShellConfig> _config;
  std::unique_ptr<ShellCrashLog> _crash;
  std::unique_ptr<IShellHaptics> _haptics;
  std::unique_ptr<ShellSupport> _support;
  std::unique_ptr<IShellPush> _push;
  std::function<IShellAuth*()> _currentAuth;
  std::function<IShellAuth*()> _ensureAuth;
};

}  // namespace zarnovel
