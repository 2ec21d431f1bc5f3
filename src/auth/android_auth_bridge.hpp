#pragma once
// Google and Play Games sign-in on the Android side: starts the app's Java flow
// through the Java bridge and turns its one callback (on a Java thread) into a
// task that completes on the main thread. A flow that never calls back leaves
// its task pending: there is no time-out.

#include <optional>
#include <string>
#include <string_view>

#include "zarnovel/task.hpp"

namespace zarnovel::auth {

class AndroidAuthBridge {
 public:
  // Runs Google sign-in and reports a Google ID token.
  static constexpr const char* GoogleClass = "com.melvask.zarnovel.auth.GoogleSignInBridge";
  // Runs Play Games sign-in and reports a server auth code.
  static constexpr const char* PlayGamesClass = "com.melvask.zarnovel.auth.PlayGamesBridge";
  // The Java interface the shell implements to receive the result.
  static constexpr const char* ListenerName = "com.melvask.zarnovel.auth.AuthTokenListener";

  // A Google ID token minted for `webClientId` (null reaches Java as "").
  static Task<std::string> SignInWithGoogleAsync(const std::optional<std::string>& webClientId);
  // A Play Games server auth code for `webClientId`.
  static Task<std::string> SignInWithPlayGamesAsync(const std::optional<std::string>& webClientId);

  // Whether the latest call's listener has not completed yet.
  static bool HasActiveListener();

 private:
  class TokenListener;
  static Task<std::string> CallNativeAsync(std::string_view bridgeClass,
                                           const std::optional<std::string>& webClientId);
};

}  // namespace zarnovel::auth
