#pragma once
// The engine's runtime permission facility on Android: whether the user has granted
// a permission, and asking for one. The answer comes back through one of the
// callbacks on a thread of Android's, never the main thread; whoever asks hands it
// on to the main thread. Both calls go through the Java bridge and throw its failures
// (no Java side: ClassNotFoundException).

#include <functional>
#include <string>
#include <string_view>

namespace zarnovel::platform {

struct PermissionCallbacks {
  std::function<void(const std::string& permission)> granted;
  std::function<void(const std::string& permission)> denied;
  // Denied, and the user asked not to be asked again.
  std::function<void(const std::string& permission)> deniedAndDontAskAgain;
};

class Permissions {
 public:
  // The engine's Java class behind the facility and the callback interface it calls.
  static constexpr std::string_view BridgeClass = "com.zarnovel.engine.Permissions";
  static constexpr std::string_view CallbackInterface = "com.zarnovel.engine.PermissionCallbacks";

  static bool HasUserAuthorizedPermission(const std::string& permission);
  static void RequestUserPermission(const std::string& permission, PermissionCallbacks callbacks);
};

}  // namespace zarnovel::platform
