#pragma once
// The app's own Java sign-in classes on the simulated Android side:
// GoogleSignInBridge (an account picker that reports a Google ID token) and
// PlayGamesBridge (the Play Games flow that reports a server auth code). Both
// offer the static "signIn"(activity, webClientId, listener) and call exactly one
// of the listener's onSuccess(String) / onError(String) once, later, from the Java
// thread, as the real flows do.
//
// What a flow does is scripted: an account chosen, cancelled, a native error
// text, never calling back (the listener is then held for ever), or an error
// followed by a stray success. Tokens are unsigned JWTs carrying the account's
// id as "sub", which the local authentication emulator accepts as provider
// tokens (it redeems no real ones).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarnovel::platform::sim {

class SimJavaVm;

inline constexpr const char* kGoogleSignInBridgeClass =
    "com.melvask.zarnovel.auth.GoogleSignInBridge";
inline constexpr const char* kPlayGamesBridgeClass = "com.melvask.zarnovel.auth.PlayGamesBridge";

struct SimAccount {
  std::string id;  // the provider's stable id of the person
  std::string email;
  std::string name;
  std::string photoUrl;
};

struct SimSignInStep {
  enum class Kind { Choose, Cancel, Error, Never, ErrorThenChoose };
  Kind kind = Kind::Choose;
  SimAccount account{};  // Choose, ErrorThenChoose
  std::string error{};   // Error, ErrorThenChoose: the raw native text
  static SimSignInStep Choose(SimAccount a) { return {Kind::Choose, std::move(a), {}}; }
  static SimSignInStep Cancel() { return {Kind::Cancel, {}, {}}; }
  static SimSignInStep Error(std::string text) { return {Kind::Error, {}, std::move(text)}; }
  static SimSignInStep Never() { return {Kind::Never, {}, {}}; }
};

// One "signIn" call as the Java side saw it.
struct SimSignInCall {
  std::string bridgeClass;
  std::optional<std::string> webClientId;  // nullopt: Java's null
  bool hadActivity = false;
};

class SimSignIn {
 public:
  // Defines both classes on `vm` (replacing earlier definitions).
  explicit SimSignIn(SimJavaVm& vm);
  ~SimSignIn();
  SimSignIn(const SimSignIn&) = delete;
  SimSignIn& operator=(const SimSignIn&) = delete;

  // What the next flows of that class do, in order; once the queue is empty a
  // Google flow picks the default account and a Play Games flow the default player.
  void Queue(const std::string& bridgeClass, SimSignInStep step);
  void SetDefaultAccount(SimAccount account);

  std::vector<SimSignInCall> Calls() const;
  // Listeners the Java side still holds (flows that have not called back).
  std::size_t HeldListeners() const;

  // The text of an unsigned provider token for `account` (what a flow reports).
  static std::string MintToken(const SimAccount& account, const std::string& audience,
                               const std::string& issuer);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zarnovel::platform::sim
