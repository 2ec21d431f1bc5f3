#pragma once
// Authentication as the platform offers it: the client of an identity service
// that keeps one signed-in user per app (anonymous, or with Google or Play Games
// credentials), hands out that user's ID token and links credentials to it.
//
// Main thread only. Operations return tasks; a failure of the service itself
// fails its task with AuthException (an error code and a message), anything
// else (a broken answer, no network) with AuthException too, so a caller sees
// one failure type. The current user is a snapshot: it changes only when an
// operation of this backend completes (or SignOut runs).

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zarnovel/task.hpp"

namespace zarnovel::platform {

// What the dependency check reports; only Available means the service can be used.
enum class AuthDependencyStatus {
  Available,
  UnavailableDisabled,
  UnavailableInvalid,
  UnavailableMissing,
  UnavailablePermission,
  UnavailableUpdating,
  UnavailableUpdaterequired,
  UnavailableOther,
};
// "Available", "UnavailableDisabled", ... (the enumerator's name).
std::string_view AuthDependencyStatusName(AuthDependencyStatus status);

// Error codes a failure carries. 6, 8 and 10 tell an account that is already
// someone else's; the others are for a reader of logs.
enum class AuthError : int {
  None = 0,
  Failure = 1,
  InvalidCredential = 4,
  UserDisabled = 5,
  AccountExistsWithDifferentCredentials = 6,
  OperationNotAllowed = 7,
  EmailAlreadyInUse = 8,
  CredentialAlreadyInUse = 10,
  TooManyRequests = 13,
  UserNotFound = 14,
  ProviderAlreadyLinked = 15,
  InvalidUserToken = 17,
  UserTokenExpired = 18,
  NetworkRequestFailed = 19,
  InvalidApiKey = 20,
  UserMismatch = 22,
  NoSignedInUser = 24,
};

class AuthException : public std::runtime_error {
 public:
  AuthException(AuthError code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  AuthError ErrorCode() const noexcept { return code_; }

 private:
  AuthError code_;
};

// The service does not offer the operation (on this platform, or at all).
class AuthNotSupported : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Provider ids that the user's provider entries carry.
inline constexpr std::string_view kGoogleProviderId = "google.com";
inline constexpr std::string_view kPlayGamesProviderId = "playgames.google.com";

// A credential of an identity provider: a Google ID token (no access token) or
// a Play Games server auth code. It is a secret: never logged.
struct AuthCredential {
  enum class Kind { Google, PlayGames };
  Kind kind = Kind::Google;
  std::string token;
  static AuthCredential Google(std::string idToken) { return {Kind::Google, std::move(idToken)}; }
  static AuthCredential PlayGames(std::string authCode) {
    return {Kind::PlayGames, std::move(authCode)};
  }
};

// The signed-in user as the service last reported it.
struct AuthUser {
  std::string userId;
  bool isAnonymous = false;
  std::string photoUrl;  // "" without a photo
  // Provider ids of the user's provider entries, in the service's order.
  std::vector<std::string> providerIds;
};

class AuthBackend {
 public:
  virtual ~AuthBackend() = default;

  virtual Task<AuthDependencyStatus> CheckAndFixDependenciesAsync() = 0;
  // Nothing when nobody is signed in.
  virtual std::optional<AuthUser> CurrentUser() const = 0;
  // The current user's ID token, refreshed when `forceRefresh` or when it is
  // about to expire. Fails with NoSignedInUser when nobody is signed in.
  virtual Task<std::string> GetIdTokenAsync(bool forceRefresh) = 0;
  // A new anonymous user becomes the current one.
  virtual Task<AuthUser> SignInAnonymouslyAsync() = 0;
  // The credential's user (made on first sign-in) becomes the current one.
  virtual Task<AuthUser> SignInWithCredentialAsync(AuthCredential credential) = 0;
  // Adds the credential's provider to the user `userId`, which must still be the
  // current user (UserMismatch otherwise).
  virtual Task<AuthUser> LinkWithCredentialAsync(std::string userId, AuthCredential credential) = 0;
  virtual void SignOut() = 0;
};

// The backend of a platform without an identity service: the dependency check
// reports UnavailableMissing and nobody is ever signed in.
std::unique_ptr<AuthBackend> MakeMissingAuthBackend();

}  // namespace zarnovel::platform
