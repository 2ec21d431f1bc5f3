/*
 * Gives dependency statuses their names and supplies the backend for platforms without an identity
 * service. That backend holds no state: its status check succeeds with UnavailableMissing, and
 * token, sign-in and link requests return failed tasks.
 */
#include "platform/auth.hpp"

namespace zarnovel::platform {

std::string_view AuthDependencyStatusName(AuthDependencyStatus status) {
  switch (status) {
    case AuthDependencyStatus::Available:
      return "Available";
    case AuthDependencyStatus::UnavailableDisabled:
      return "UnavailableDisabled";
    case AuthDependencyStatus::UnavailableInvalid:
      return "UnavailableInvalid";
    case AuthDependencyStatus::UnavailableMissing:
      return "UnavailableMissing";
    case AuthDependencyStatus::UnavailablePermission:
      return "UnavailablePermission";
    case AuthDependencyStatus::UnavailableUpdating:
      return "UnavailableUpdating";
    case AuthDependencyStatus::UnavailableUpdaterequired:
      return "UnavailableUpdaterequired";
    case AuthDependencyStatus::UnavailableOther:
      return "UnavailableOther";
  }
  // Reached when the value matches no enumerator, such as one cast from an integer. The switch has
  // no default, so compilers can warn about an enumerator left out.
  return "UnavailableOther";
}

namespace {

class MissingAuthBackend final : public AuthBackend {
 public:
  Task<AuthDependencyStatus> CheckAndFixDependenciesAsync() override {
    return Task<AuthDependencyStatus>::FromResult(AuthDependencyStatus::UnavailableMissing);
  }
  std::optional<AuthUser> CurrentUser() const override { return std::nullopt; }
  Task<std::string> GetIdTokenAsync(bool) override { return Fail<std::string>(); }
  Task<AuthUser> SignInAnonymouslyAsync() override { return Fail<AuthUser>(); }
  Task<AuthUser> SignInWithCredentialAsync(AuthCredential) override { return Fail<AuthUser>(); }
  Task<AuthUser> LinkWithCredentialAsync(std::string, AuthCredential) override {
    return Fail<AuthUser>();
  }
  void SignOut() override {}

 private:
  // The error travels inside the task, so callers meet it when they take the result, not at the
  // call. AuthNotSupported does not derive from AuthException; a handler for that type alone won't
  // catch it.
  template <class T>
  static Task<T> Fail() {
    return Task<T>::FromError(
        std::make_exception_ptr(AuthNotSupported("no identity service on this platform")));
  }
};

}  // namespace

std::unique_ptr<AuthBackend> MakeMissingAuthBackend() {
  return std::make_unique<MissingAuthBackend>();
}

}  // namespace zarnovel::platform
