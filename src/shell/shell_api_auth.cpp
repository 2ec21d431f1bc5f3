/*
 * Fills in request headers either through the installed provider or from the preference store,
 * never both. The provider is the one piece of state held here; token and client id are looked up
 * on each call, so a changed preference takes effect with the next request.
 */
#include "shell/shell_api_auth.hpp"

#include "platform/engine.hpp"
#include "platform/web.hpp"

namespace zarnovel {
namespace {

struct State {
  ShellApiAuth::HeaderProviderFn headerProvider;
};

State& S() {
  static State state;
  return state;
}

// A reset brings back the default headers.
const platform::ResetHook kReset{[] { S().headerProvider = nullptr; }};

std::string ReadPref(const char* key) {
  auto* engine = platform::Engine::TryCurrent();
  if (!engine) return {};
  return engine->prefs().GetString(key, "");
}

}  // namespace

std::string ShellApiAuth::Token() {
  return ReadPref(TokenKey);
}

std::string ShellApiAuth::WsUuid() {
  return ReadPref(WsUuidKey);
}

bool ShellApiAuth::HasToken() {
  return !Token().empty();
}

void ShellApiAuth::Apply(platform::WebRequest* request) {
  if (!request) return;
  // Copied so a provider that replaces itself while it runs stays alive until it returns.
  if (const HeaderProviderFn provider = S().headerProvider) {
    provider(*request);
    return;
  }
  // An empty value leaves its header off, so a request without a token still goes out.
  if (const std::string token = Token(); !token.empty()) {
    request->SetRequestHeader("Authorization", "Bearer " + token);
  }
  if (const std::string id = WsUuid(); !id.empty()) request->SetRequestHeader("WS-Uuid", id);
}

ShellApiAuth::HeaderProviderFn& ShellApiAuth::HeaderProvider() {
  return S().headerProvider;
}

}  // namespace zarnovel
