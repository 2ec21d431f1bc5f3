#pragma once
// The service object the shell hands to the game's IGameApp::Start. Extensions
// of later contract versions are reached with dynamic_cast:
//
//   if (auto* v4 = dynamic_cast<IShellServicesV4*>(&services)) v4->Support().DestekEkraniniAc();
//
// A member that returns a pointer answers null while this shell does not offer
// that service; ask Has(capability) first. Everything here is used on the main
// thread; event handlers added here are called there.

#include <functional>
#include <string>
#include <string_view>

#include "zarnovel/auth.hpp"
#include "zarnovel/avatar.hpp"
#include "zarnovel/config.hpp"
#include "zarnovel/crash.hpp"
#include "zarnovel/device_info.hpp"
#include "zarnovel/event.hpp"
#include "zarnovel/haptics.hpp"
#include "zarnovel/livekit.hpp"
#include "zarnovel/media.hpp"
#include "zarnovel/push.hpp"
#include "zarnovel/support.hpp"
#include "zarnovel/task.hpp"

namespace zarnovel {

class IShellServices {
 public:
  virtual ~IShellServices() = default;

  // The contract version the shell implements (ShellInfo::ContractVersion).
  virtual int ContractVersion() const = 0;
  // Whether the shell offers a capability (ShellCapability); exact comparison.
  virtual bool Has(std::string_view capability) const = 0;
  // The sign-in service when it has been created, else null.
  virtual IShellAuth* Auth() const = 0;
  // Creates the sign-in service when needed and returns it.
  virtual IShellAuth* EnsureAuth() = 0;
  virtual IShellLiveKit* LiveKit() const = 0;
  virtual IShellAudioDevice* AudioDevice() const = 0;
  virtual const IShellConfig& Config() const = 0;
  // The device record: the same object on every read (made on the first one).
  // Read-only: only the shell changes it (the package version once the game runs).
  virtual const ShellDeviceInfo& Device() = 0;
  // Opens an address with the system; a blank address is ignored.
  virtual void OpenUrl(std::string_view url) = 0;
  // Opens a store page: `storeUrl` when given, otherwise this app's own page.
  virtual void OpenStore(std::string_view storeUrl = {}) = 0;

  virtual EventToken AddPauseChanged(std::function<void(bool paused)> handler) = 0;
  virtual void RemovePauseChanged(EventToken token) = 0;
  virtual EventToken AddFocusChanged(std::function<void(bool hasFocus)> handler) = 0;
  virtual void RemoveFocusChanged(EventToken token) = 0;
  virtual EventToken AddQuitting(std::function<void()> handler) = 0;
  virtual void RemoveQuitting(EventToken token) = 0;
  virtual EventToken AddBackPressed(std::function<void()> handler) = 0;
  virtual void RemoveBackPressed(EventToken token) = 0;

  virtual IShellCrash& Crash() const = 0;
  virtual IShellPush* Push() const = 0;
  // A named call: the answer as JSON text, or a task failed with ShellCallException
  // for a name the shell does not know.
  virtual Task<std::string> Call(std::string_view name, std::string_view json) = 0;
};

class IShellServicesV2 : public IShellServices {
 public:
  virtual IShellPhotoPicker* PhotoPicker() const = 0;
  virtual IShellAvatar* Avatar() const = 0;
};

class IShellServicesV3 : public IShellServicesV2 {
 public:
  virtual IShellHaptics* Haptics() const = 0;
};

class IShellServicesV4 : public IShellServicesV3 {
 public:
  virtual IShellSupport& Support() const = 0;
};

}  // namespace zarnovel
