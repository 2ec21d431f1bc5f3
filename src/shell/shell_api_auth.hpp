#pragma once
// Puts the game's API credentials on requests to the API server. It keeps no
// credentials itself: the game writes the token and its client id into the
// preference store and they are read at the moment a request is made.
//
// Main thread only (it reads the preference store).

#include <functional>
#include <string>

namespace zarnovel {

namespace platform {
class WebRequest;
}

class ShellApiAuth {
 public:
  ShellApiAuth() = delete;

  // Preference key (text) of the API token, sent as "Authorization: Bearer <token>".
  static constexpr const char* TokenKey = "authToken";
  // Preference key (text) of the game's client id, sent as "WS-Uuid".
  static constexpr const char* WsUuidKey = "wsUuid";

  using HeaderProviderFn = std::function<void(platform::WebRequest&)>;

  // The stored token; "" when absent or when no engine runs.
  static std::string Token();
  // The stored client id; "" when absent or when no engine runs.
  static std::string WsUuid();
  static bool HasToken();

  // Adds the authorization headers to `request`; a null request is ignored.
  // With a header provider installed only the provider runs: no default header
  // is added. The web layer refuses a header value with a line break, so a
  // corrupted stored token fails the request (std::invalid_argument) rather
  // than adding header lines of its own.
  static void Apply(platform::WebRequest* request);

  // The game's own header provider; empty by default. Read and write:
  // `ShellApiAuth::HeaderProvider() = [](platform::WebRequest& r) { ... };`
  static HeaderProviderFn& HeaderProvider();
};

}  // namespace zarnovel
