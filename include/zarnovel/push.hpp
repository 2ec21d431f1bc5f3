#pragma once
// Push notifications: permission, the registration token, incoming messages as
// small JSON texts, and the notification that opened the app.

#include <functional>
#include <optional>
#include <string>

#include "zarnovel/event.hpp"
#include "zarnovel/task.hpp"

namespace zarnovel {

class IShellPush {
 public:
  virtual ~IShellPush() = default;
  virtual Task<bool> RequestPermission() = 0;
  // The registration token, or none.
  virtual Task<std::optional<std::string>> GetToken() = 0;
  virtual EventToken AddTokenChanged(std::function<void(const std::string& token)> handler) = 0;
  virtual void RemoveTokenChanged(EventToken token) = 0;
  virtual EventToken AddMessageReceived(
      std::function<void(const std::string& messageJson)> handler) = 0;
  virtual void RemoveMessageReceived(EventToken token) = 0;
  // The opened notification's message JSON, handed out once; or none.
  virtual Task<std::optional<std::string>> GetInitialMessage() = 0;
  // Removes the app's notifications from the status bar.
  virtual void Clear() = 0;
};

}  // namespace zarnovel
