#pragma once
// Sign-in: one user session over Firebase Authentication (guest, Google or Play
// Games), the upgrade of a guest by linking, and the ID token for the game's
// servers. Failures arrive as failed tasks.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "zarnovel/event.hpp"
#include "zarnovel/task.hpp"

namespace zarnovel {

enum class AuthSessionKind : int { Guest = 0, Google = 1, PlayGames = 2, Social = 3 };
enum class ShellAuthProvider : int { Google = 0, PlayGames = 1 };

// The account chosen for linking already belongs to another user.
class AuthLinkAlreadyInUseException : public std::runtime_error {
 public:
  explicit AuthLinkAlreadyInUseException(std::string providerId)
      : std::runtime_error("Bu hesap zaten kullanılıyor."), providerId_(std::move(providerId)) {}
  // "google" or "playGames".
  const std::string& ProviderId() const noexcept { return providerId_; }

 private:
  std::string providerId_;
};

class IShellAuth {
 public:
  virtual ~IShellAuth() = default;
  virtual bool IsReady() const = 0;
  // The latest recorded failure; a later success does not clear it.
  virtual std::optional<std::string> LastError() const = 0;
  virtual bool IsGuest() const = 0;
  virtual AuthSessionKind SessionKind() const = 0;
  // "" when not ready, nobody is signed in or the user has no photo.
  virtual std::string CurrentPhotoUrl() const = 0;
  virtual EventToken AddUserChanged(std::function<void()> handler) = 0;
  virtual void RemoveUserChanged(EventToken token) = 0;
  virtual Task<bool> EnsureInitializedAsync() = 0;
  // The current user's ID token, or none.
  virtual Task<std::optional<std::string>> GetIdTokenAsync(bool forceRefresh = false) = 0;
  virtual Task<std::string> SignInGuestAsync() = 0;
  virtual Task<std::string> SignInGoogleAsync() = 0;
  virtual Task<std::string> SignInPlayGamesAsync() = 0;
  // Links the signed-in guest to a provider; `onLinked` runs once the link succeeded.
  virtual Task<std::string> LinkGuestAsync(ShellAuthProvider provider,
                                           std::function<void()> onLinked) = 0;
  virtual void SignOutSocial() = 0;
};

}  // namespace zarnovel
