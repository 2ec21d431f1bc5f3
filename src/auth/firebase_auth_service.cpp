/*
 * Signs users in as guests or through Google and Play Games, links a guest to one of those
 * accounts, and hands out ID tokens. A public call starts a coroutine on the runner and returns a
 * task that the coroutine completes. The token, sign-in and link coroutines first await the
 * readiness check, which sets _auth and _isReady together. The social paths then get a token or
 * code from AndroidAuthBridge, turn it into a credential, pass it to _auth and raise _userChanged
 * before fetching the ID token. One live instance is kept in a static slot, which ShellAuth reads
 * or fills by creating the component.
 */
#include "auth/firebase_auth_service.hpp"

#include <utility>

#include "auth/android_auth_bridge.hpp"
#include "auth/auth_errors.hpp"
#include "auth/native_auth_policy.hpp"
#include "platform/auth.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "shell/app_config.hpp"
#include "shell/text.hpp"

namespace zarnovel::auth {
namespace {

constexpr const char* kNotGuest = "Hesap bağlama yalnız misafir oturumunda yapılabilir";
constexpr const char* kPlayGamesMissing =
    "Play Games app_id yok. Play Console'dan sayısal ID'yi AppConfig.playGamesAppId'ye yazın.";
// The link path reports this short text; the sign-in path reports the longer one above.
constexpr const char* kPlayGamesMissingShort = "Play Games app_id yok.";

struct ServiceState {
  // The registered service; it clears the slot only when it is destroyed, so a
  // destroyed instance reads as absent.
  FirebaseAuthService* instance = nullptr;
};
ServiceState& S() {
  static ServiceState s;
  return s;
}
const platform::ResetHook kReset{[] { S() = {}; }};

// Ordinal comparison ignoring case: both sides go through the invariant upper-case mapping.
std::u32string Upper(std::string_view utf8) {
  // Mapping whole code points in place keeps the length unchanged, and the invariant mapping keeps
  // the result independent of the device language.
  std::u32string out = text::ToUtf32(utf8);
  for (auto& cp : out) cp = text::ToUpperInvariant(cp);
  return out;
}

// Finds a known text anywhere in the message, so "Error: Email-Already-In-Use (17)" matches
// "email-already-in-use". Hyphens and underscores stay distinct, which is why both spellings are
// listed.
bool MessageSaysInUse(std::string_view message) {
  static constexpr std::string_view kTexts[] = {"credential-already-in-use", "email-already-in-use",
                                                "account-exists-with-different-credential",
                                                "CREDENTIAL_ALREADY_IN_USE",
                                                "ERROR_CREDENTIAL_ALREADY_IN_USE"};
  const auto upper = Upper(message);
  for (auto t : kTexts)
    if (upper.find(Upper(t)) != std::u32string::npos) return true;
  return false;
}

// An exception_ptr can only be inspected by rethrowing it. The pointer must not be null, since
// rethrowing null is undefined.
bool IsNotSupported(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const platform::AuthNotSupported&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Call only from inside a catch block. Elsewhere current_exception() is null, and the task would
// complete with a default value instead of failing.
template <class T>
void Fail(TaskCompletionSource<T>& tcs) {
  tcs.TrySetException(std::current_exception());
}

}  // namespace

FirebaseAuthService* FirebaseAuthService::Instance() {
  return S().instance;
}

void FirebaseAuthService::Awake() {
  auto& s = S();
  // A second instance destroys its own object and returns before touching the slot, so the first
  // one stays registered.
  if (s.instance && s.instance != this) {
    gameObject().world().Destroy(gameObject());
    return;
  }
  s.instance = this;
  gameObject().DontDestroyOnLoad();
}

void FirebaseAuthService::OnDestroy() {
  // The comparison keeps a rejected duplicate from clearing the slot of the live instance.
  if (S().instance == this) S().instance = nullptr;
}

// No signed-in user answers false here, while SessionKind answers Guest for the same state.
bool FirebaseAuthService::IsGuest() const {
  if (!_isReady || !_auth) return false;
  const auto user = _auth->CurrentUser();
  return user && user->isAnonymous;
}

AuthSessionKind FirebaseAuthService::SessionKind() const {
  if (!_auth) return AuthSessionKind::Guest;
  const auto user = _auth->CurrentUser();
  if (!user || user->isAnonymous) return AuthSessionKind::Guest;
  // The first recognised id in list order decides: "", Google, Play Games gives Google. A
  // non-anonymous user with no recognised id falls through to Social.
  for (const auto& id : user->providerIds) {
    if (id.empty()) continue;
    if (id == platform::kGoogleProviderId) return AuthSessionKind::Google;
    if (id == platform::kPlayGamesProviderId) return AuthSessionKind::PlayGames;
  }
  return AuthSessionKind::Social;
}

std::string FirebaseAuthService::CurrentPhotoUrl() const {
  if (!_isReady || !_auth) return "";
  const auto user = _auth->CurrentUser();
  return user ? user->photoUrl : "";
}

EventToken FirebaseAuthService::AddUserChanged(std::function<void()> handler) {
  return _userChanged.Add(std::move(handler));
}

void FirebaseAuthService::RemoveUserChanged(EventToken token) {
  _userChanged.Remove(token);
}

// The completion source is passed by value, but its copies share one state, so the returned task
// sees the result even if the routine finishes before Start returns.
template <class T>
Task<T> FirebaseAuthService::Run(Routine (FirebaseAuthService::*op)(TaskCompletionSource<T>)) {
  TaskCompletionSource<T> tcs;
  runner().Start((this->*op)(tcs));
  return tcs.GetTask();
}

Task<bool> FirebaseAuthService::EnsureInitializedAsync() {
  // Only success is remembered. After a failed check the next call runs a new one, and calls made
  // while a check is pending start their own.
  if (_isReady) return Task<bool>::FromResult(true);
  return Run(&FirebaseAuthService::CheckRoutine);
}

Routine FirebaseAuthService::CheckRoutine(TaskCompletionSource<bool> tcs) {
  auto& engine = platform::Engine::Current();
  std::string failure;
  // Starting as unavailable matters when the check throws with an empty message: failure is then
  // empty too, and only this status keeps the service from being marked ready.
  platform::AuthDependencyStatus status = platform::AuthDependencyStatus::UnavailableOther;
  try {
    status = co_await engine.auth().CheckAndFixDependenciesAsync();
  } catch (const std::exception& e) {
    // A check that fails outright reads as unavailable, with its reason.
    failure = InnermostMessage(e);
  }
  // Tested before this check's own outcome, so a late failure cannot undo or contradict a
  // readiness that another check established during the wait.
  if (_isReady) {
    tcs.TrySetResult(true);  // another check got there first
    co_return;
  }
  if (failure.empty() && status == platform::AuthDependencyStatus::Available) {
    _auth = &engine.auth();
    _isReady = true;
    engine.console.Log("[Firebase] Hazır.");
    tcs.TrySetResult(true);
    co_return;
  }
  // Set before the task completes, because RequireReady uses this text for the exception it throws
  // on false.
  _lastError =
      "Firebase bağımlılıkları hazır değil: " +
      (failure.empty() ? std::string(platform::AuthDependencyStatusName(status)) : failure);
  engine.console.Error("[Firebase] " + *_lastError);
  tcs.TrySetResult(false);
}

// Turns a false readiness result into an exception, so the calling routine ends up in its catch
// block and fails its task.
Routine FirebaseAuthService::RequireReady() {
  const bool ready = co_await EnsureInitializedAsync();
  if (!ready) throw InvalidOperationError(_lastError.value_or(""));
}

Task<std::optional<std::string>> FirebaseAuthService::GetIdTokenAsync(bool forceRefresh) {
  TaskCompletionSource<std::optional<std::string>> tcs;
  // Started directly because Run accepts only routines whose sole parameter is the completion
  // source.
  runner().Start(TokenRoutine(tcs, forceRefresh));
  return tcs.GetTask();
}

Routine FirebaseAuthService::TokenRoutine(TaskCompletionSource<std::optional<std::string>> tcs,
                                          bool forceRefresh) {
  try {
    const bool ready = co_await EnsureInitializedAsync();
    // Not being ready or having no user is an empty result, not a failure. The readiness test must
    // come first: _auth may still be null without it.
    if (!ready || !_auth->CurrentUser()) {
      tcs.TrySetResult(std::nullopt);
      co_return;
    }
    std::string token = co_await _auth->GetIdTokenAsync(forceRefresh);
    tcs.TrySetResult(std::move(token));
  } catch (...) {
    Fail(tcs);
  }
}

Task<std::string> FirebaseAuthService::SignInGuestAsync() {
  return Run(&FirebaseAuthService::GuestRoutine);
}

Routine FirebaseAuthService::GuestRoutine(TaskCompletionSource<std::string> tcs) {
  try {
    co_await RequireReady();
    const auto user = _auth->CurrentUser();
    // An existing guest is kept and raises no event. With no user, or with a social user, a new
    // anonymous sign-in takes place.
    if (!user || !user->isAnonymous) {
      co_await _auth->SignInAnonymouslyAsync();
      _userChanged.Raise();
    }
    std::string token = co_await _auth->GetIdTokenAsync(false);
    tcs.TrySetResult(std::move(token));
  } catch (...) {
    Fail(tcs);
  }
}

// The token comes back through a reference, so the caller must keep that string alive until this
// routine ends; callers hold it as a local across the co_await.
Routine FirebaseAuthService::SignInWithCredential(platform::AuthCredential credential,
                                                  std::string& token) {
  co_await _auth->SignInWithCredentialAsync(std::move(credential));
  // Raised as soon as the user has changed. If the token request below then fails, handlers have
  // already been told and the sign-in still stands.
  _userChanged.Raise();
  token = co_await _auth->GetIdTokenAsync(false);
}

// Never returns normally. An AuthNotSupported failure passes through unchanged; another failure
// becomes an InvalidOperationError with the mapped message, which is also kept in _lastError. A
// failure that is not a std::exception is mapped from an empty text.
void FirebaseAuthService::FailMapped(std::exception_ptr failure) {
  if (IsNotSupported(failure)) std::rethrow_exception(failure);
  std::string raw;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    raw = e.what();
  } catch (...) {
  }
  const std::string message = NativeAuthPolicy::MapNativeError(raw);
  _lastError = message;
  // Rethrowing makes the original the current exception, which throw_with_nested then stores
  // inside the new one.
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    std::throw_with_nested(InvalidOperationError(message));
  }
}

Task<std::string> FirebaseAuthService::SignInGoogleAsync() {
  return Run(&FirebaseAuthService::GoogleRoutine);
}

Routine FirebaseAuthService::GoogleRoutine(TaskCompletionSource<std::string> tcs) {
  try {
    // Outside the inner try, so a readiness failure reaches the caller with its own message and is
    // not mapped as a native error.
    co_await RequireReady();
    const std::string webClientId =
        NativeAuthPolicy::ResolveWebClientId(AppConfig::Instance().googleWebClientId);
    std::exception_ptr failure;
    std::string token;
    try {
      std::string idToken = co_await AndroidAuthBridge::SignInWithGoogleAsync(webClientId);
      co_await SignInWithCredential(platform::AuthCredential::Google(std::move(idToken)), token);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) FailMapped(failure);
    tcs.TrySetResult(std::move(token));
  } catch (...) {
    Fail(tcs);
  }
}

Task<std::string> FirebaseAuthService::SignInPlayGamesAsync() {
  return Run(&FirebaseAuthService::PlayGamesRoutine);
}

Routine FirebaseAuthService::PlayGamesRoutine(TaskCompletionSource<std::string> tcs) {
  try {
    co_await RequireReady();
    // Tested before the Java flow starts, so a missing app id fails at once without showing a
    // sign-in screen.
    if (!NativeAuthPolicy::CanUsePlayGames(AppConfig::Instance().playGamesAppId)) {
      _lastError = kPlayGamesMissing;
      throw InvalidOperationError(kPlayGamesMissing);
    }
    const std::string webClientId =
        NativeAuthPolicy::ResolveWebClientId(AppConfig::Instance().googleWebClientId);
    std::exception_ptr failure;
    std::string token;
    try {
      std::string code = co_await AndroidAuthBridge::SignInWithPlayGamesAsync(webClientId);
      co_await SignInWithCredential(platform::AuthCredential::PlayGames(std::move(code)), token);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) FailMapped(failure);
    tcs.TrySetResult(std::move(token));
  } catch (...) {
    Fail(tcs);
  }
}

// A null _auth counts as no user and gives the same error. _lastError is left unchanged.
void FirebaseAuthService::RequireAnonymous(const std::string&) const {
  const auto user = _auth ? _auth->CurrentUser() : std::nullopt;
  if (!user || !user->isAnonymous) throw InvalidOperationError(kNotGuest);
}

Task<std::string> FirebaseAuthService::LinkGuestAsync(ShellAuthProvider provider,
                                                      std::function<void()> onLinked) {
  TaskCompletionSource<std::string> tcs;
  runner().Start(LinkRoutine(tcs, provider, std::move(onLinked)));
  return tcs.GetTask();
}

Routine FirebaseAuthService::LinkRoutine(TaskCompletionSource<std::string> tcs,
                                         ShellAuthProvider provider,
                                         std::function<void()> onLinked) {
  try {
    const std::string providerId =
        provider == ShellAuthProvider::PlayGames ? "playGames" : "google";
    co_await RequireReady();
    // Checked before the native flow opens, and again in LinkWithCredentialAsync because the
    // session may change while the user is choosing an account.
    RequireAnonymous(providerId);
    if (provider == ShellAuthProvider::PlayGames &&
        !NativeAuthPolicy::CanUsePlayGames(AppConfig::Instance().playGamesAppId)) {
      _lastError = kPlayGamesMissingShort;
      throw InvalidOperationError(kPlayGamesMissingShort);
    }
    const std::string webClientId =
        NativeAuthPolicy::ResolveWebClientId(AppConfig::Instance().googleWebClientId);
    std::exception_ptr failure;
    std::string token;
    try {
      platform::AuthCredential credential;
      if (provider == ShellAuthProvider::PlayGames)
        credential = platform::AuthCredential::PlayGames(
            co_await AndroidAuthBridge::SignInWithPlayGamesAsync(webClientId));
      else
        credential = platform::AuthCredential::Google(
            co_await AndroidAuthBridge::SignInWithGoogleAsync(webClientId));
      co_await LinkWithCredentialAsync(std::move(credential), providerId, std::move(onLinked),
                                       token);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      try {
        // These two types leave unchanged, ahead of the in-use test. Other failures fall through
        // the empty handler to RethrowLinkError, which also covers errors from the native flow
        // itself. Unlike sign-in, linking does not map messages through FailMapped.
        std::rethrow_exception(failure);
      } catch (const AuthLinkAlreadyInUseException&) {
        throw;
      } catch (const platform::AuthNotSupported&) {
        throw;
      } catch (...) {
      }
      RethrowLinkError(failure, providerId);
    }
    tcs.TrySetResult(std::move(token));
  } catch (...) {
    Fail(tcs);
  }
}

Routine FirebaseAuthService::LinkWithCredentialAsync(platform::AuthCredential credential,
                                                     std::string providerId,
                                                     std::function<void()> onLinked,
                                                     std::string& token) {
  // Outside the guard below: this failure never reads as an account in use.
  const auto user = _auth->CurrentUser();
  if (!user || !user->isAnonymous) throw InvalidOperationError(kNotGuest);
  std::exception_ptr failure;
  try {
    co_await _auth->LinkWithCredentialAsync(user->userId, std::move(credential));
    // The caller's hook runs after the link has succeeded but before the general event and the new
    // token. If it throws, both are skipped and the task fails, although the account is already
    // linked.
    if (onLinked) onLinked();
    _userChanged.Raise();
    // Forces a refresh, unlike the sign-in paths: a cached token may have been issued while the
    // user was still anonymous.
    token = co_await _auth->GetIdTokenAsync(true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) RethrowLinkError(failure, providerId);
}

// Never returns normally: it throws the in-use exception carrying the provider name, or the
// original failure untouched.
void FirebaseAuthService::RethrowLinkError(std::exception_ptr failure,
                                           const std::string& providerId) {
  if (IsCredentialAlreadyInUse(failure)) throw AuthLinkAlreadyInUseException(providerId);
  std::rethrow_exception(failure);
}

// Walks from the outermost exception inwards, testing the error code and then the text at each
// level. For a plain wrapper around an EmailAlreadyInUse error, the first pass finds only the
// nested pointer and the second returns true. The walk ends at an exception with nothing nested or
// one that is not a std::exception.
bool FirebaseAuthService::IsCredentialAlreadyInUse(std::exception_ptr failure) {
  while (failure) {
    std::exception_ptr inner;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      if (const auto* a = dynamic_cast<const platform::AuthException*>(&e)) {
        const auto code = a->ErrorCode();
        if (code == platform::AuthError::AccountExistsWithDifferentCredentials ||
            code == platform::AuthError::EmailAlreadyInUse ||
            code == platform::AuthError::CredentialAlreadyInUse)
          return true;
      }
      if (MessageSaysInUse(e.what())) return true;
      if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e))
        inner = nested->nested_ptr();
    } catch (...) {
    }
    failure = inner;
  }
  return false;
}

void FirebaseAuthService::SignOutSocial() {
  if (!_auth) return;
  const auto user = _auth->CurrentUser();
  // A guest is left signed in, since an anonymous account has no credential to sign back in with.
  // No event is raised, because nothing changed.
  if (!user || user->isAnonymous) return;
  _auth->SignOut();
  _userChanged.Raise();
}

FirebaseAuthService* ShellAuth::Current() {
  return FirebaseAuthService::Instance();
}

FirebaseAuthService* ShellAuth::Ensure() {
  if (auto* live = Current()) return live;
  auto& object = platform::Engine::Current().world.CreateObject(FirebaseAuthService::kObjectName);
  object.DontDestroyOnLoad();
  // The static slot is not written here; Awake registers the new component.
  return &object.AddComponent<FirebaseAuthService>();
}

}  // namespace zarnovel::auth
