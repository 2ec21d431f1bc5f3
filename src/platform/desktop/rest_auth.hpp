#pragma once
// The identity service's REST interface as an authentication backend: accounts
// (sign-up of anonymous users, sign-in with an identity provider, linking, account
// lookup) and secure tokens (refresh). It runs against the production service or
// against the local authentication emulator, whose address carries both services
// as path prefixes.
//
// Requests go through the engine's web client; their routines run on a runner of
// the frame loop, so every completion happens on the main thread. The signed-in
// user (its tokens included) is kept in an owner-only file, written atomically, so
// the next start finds it, as a phone's SDK does. The file names the project it
// belongs to (a digest of the addresses and the API key), and the dependency
// check reports the service ready only once the account lookup has confirmed the
// saved user: a kill can fall between a change on the service and the file's
// save. Tokens never reach a log line:
// failure messages carry the service's error code, never its free text, which can
// quote what it was sent.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/auth.hpp"

namespace zarnovel::platform {
class Engine;
}

namespace zarnovel::platform::desktop {

struct RestAuthOptions {
  // Base addresses of the two services, without a trailing "/".
  std::string accountsUrl;  // ".../identitytoolkit.googleapis.com/v1"
  std::string tokensUrl;    // ".../securetoken.googleapis.com/v1"
  std::string apiKey;
  // The emulator cannot redeem a Play Games server auth code: there the code is
  // sent as the provider's ID token (the simulated Play Games side mints it as one).
  bool emulator = false;
  // When set, the dependency check waits until a GET of this address succeeds
  // (a server still starting) and reports UnavailableOther after the time-out.
  std::optional<std::string> readinessUrl;
  double readinessTimeoutSeconds = 60;
  // Limit of one request; a stalled server fails the operation after it.
  double requestTimeoutSeconds = 15;
  // A token closer than this to its expiry is refreshed before it is handed out.
  double refreshMarginSeconds = 300;
  // Where the signed-in user is kept; empty: not kept across starts.
  std::filesystem::path userFile;

  // The emulator at `address` ("http://127.0.0.1:9099"), with its readiness probe.
  static RestAuthOptions ForEmulator(const std::string& address, std::string apiKey);
};

// The file name under the persistent data folder that the desktop host uses.
inline constexpr const char* kAuthUserFileName = "auth-user.json";

std::unique_ptr<AuthBackend> MakeRestAuthBackend(Engine& engine, RestAuthOptions options);

}  // namespace zarnovel::platform::desktop
