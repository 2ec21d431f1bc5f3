#pragma once
// The sign-in service: one user session over the platform's identity service
// (a guest, a Google or a Play Games account), the upgrade of a guest by linking,
// and the ID token the game sends to its own servers. It lives on a persistent
// object ("FirebaseAuth") and registers itself as the one Instance when it wakes;
// a second one destroys its own object. ShellAuth makes it on first use.
//
// Main thread only (UserChanged may be subscribed from any thread). Operations
// run as routines of the service's own object; every failure reaches the game as
// a failed task.

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "platform/world.hpp"
#include "zarnovel/auth.hpp"
#include "zarnovel/event.hpp"
#include "zarnovel/routine.hpp"

namespace zarnovel::platform {
class AuthBackend;
struct AuthCredential;
}  // namespace zarnovel::platform

namespace zarnovel::auth {

class FirebaseAuthService final : public platform::Component, public IShellAuth {
 public:
  static constexpr const char* kObjectName = "FirebaseAuth";

  // The registered service; null when none was made or it has been destroyed.
  static FirebaseAuthService* Instance();

  void Awake() override;
  void OnDestroy() override;

  bool IsReady() const override { return _isReady; }
  std::optional<std::string> LastError() const override { return _lastError; }
  bool IsGuest() const override;
  AuthSessionKind SessionKind() const override;
  std::string CurrentPhotoUrl() const override;
  EventToken AddUserChanged(std::function<void()> handler) override;
  void RemoveUserChanged(EventToken token) override;
  Task<bool> EnsureInitializedAsync() override;
  Task<std::optional<std::string>> GetIdTokenAsync(bool forceRefresh = false) override;
  Task<std::string> SignInGuestAsync() override;
  Task<std::string> SignInGoogleAsync() override;
  Task<std::string> SignInPlayGamesAsync() override;
  Task<std::string> LinkGuestAsync(ShellAuthProvider provider,
                                   std::function<void()> onLinked) override;
  void SignOutSocial() override;

  // Whether a failure (or one of its inner failures) says the account already
  // belongs to another user: by error code 6, 8 or 10, or by its message text.
  static bool IsCredentialAlreadyInUse(std::exception_ptr failure);

 private:
  template <class T>
  Task<T> Run(Routine (FirebaseAuthService::*op)(TaskCompletionSource<T>));
  Routine CheckRoutine(TaskCompletionSource<bool> tcs);
  Routine TokenRoutine(TaskCompletionSource<std::optional<std::string>> tcs, bool forceRefresh);
  Routine GuestRoutine(TaskCompletionSource<std::string> tcs);
  Routine GoogleRoutine(TaskCompletionSource<std::string> tcs);
  Routine PlayGamesRoutine(TaskCompletionSource<std::string> tcs);
  Routine LinkRoutine(TaskCompletionSource<std::string> tcs, ShellAuthProvider provider,
                      std::function<void()> onLinked);
  // Awaits readiness; throws the not-ready failure when it is false.
  Routine RequireReady();
  void RequireAnonymous(const std::string& providerId) const;
  // Signs in with the credential, raises UserChanged; `token` gets the ID token.
  Routine SignInWithCredential(platform::AuthCredential credential, std::string& token);
  Routine LinkWithCredentialAsync(platform::AuthCredential credential, std::string providerId,
                                  std::function<void()> onLinked, std::string& token);
  [[noreturn]] static void RethrowLinkError(std::exception_ptr failure,
                                            const std::string& providerId);
  [[noreturn]] void FailMapped(std::exception_ptr failure);

  bool _isReady = false;
  std::optional<std::string> _lastError;
  Event<> _userChanged;
  platform::AuthBackend* _auth = nullptr;
};

// Reaches the sign-in service.
class ShellAuth {
 public:
  static FirebaseAuthService* Current();
  // The live service, or a new one on a new persistent object.
  static FirebaseAuthService* Ensure();
};

}  // namespace zarnovel::auth
