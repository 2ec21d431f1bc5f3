/*
 * Applies plain string rules to optional text: a missing or blank value gets a fixed answer first,
 * so the later dereferences always have a value.
 */
#include "auth/native_auth_policy.hpp"

#include "shell/text.hpp"

namespace zarnovel::auth {
namespace {

// Each message must survive a second pass through MapNativeError: the Google one matches by its
// "SHA", the Play Games one by "play games", the other two match no rule.
constexpr const char* kFailed = "Giriş başarısız.";
constexpr const char* kCancelled = "Giriş iptal edildi.";
constexpr const char* kGoogleConfig =
    "Google yapılandırması hatalı (SHA-1 veya OAuth). Firebase Project Settings'i kontrol edin.";
constexpr const char* kPlayGames =
    "Play Games girişi başarısız. Tester listesi ve Play Console app_id'yi kontrol edin.";

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (text.find(n) != std::string_view::npos) return true;
  return false;
}

}  // namespace

bool NativeAuthPolicy::CanUsePlayGames(const std::optional<std::string>& playGamesAppId) {
  if (text::IsNullOrWhiteSpace(playGamesAppId)) return false;
  // Compared as text, not as a number: " 0 " is refused, "00" passes.
  return text::Trim(*playGamesAppId) != "0";
}

std::string NativeAuthPolicy::ResolveWebClientId(const std::optional<std::string>& configured) {
  if (text::IsNullOrWhiteSpace(configured)) return DefaultGoogleWebClientId;
  return text::Trim(*configured);
}

std::string NativeAuthPolicy::MapNativeError(const std::optional<std::string>& raw) {
  if (text::IsNullOrWhiteSpace(raw)) return kFailed;
  const std::string lower = text::ToLowerInvariant(*raw);
  // "cancel" covers "canceled" and "cancelled"; they are listed as the rule reads.
  if (ContainsAny(lower, {"cancel", "canceled", "cancelled", "interrupted"})) return kCancelled;
  // Tested after cancellation, since the first match wins; "ApiException: 10" gets here by its
  // ending.
  if (ContainsAny(lower, {"developer_error", "10:"}) || lower.ends_with(" 10"))
    return kGoogleConfig;
  if (ContainsAny(lower, {"api_disabled", "sha"})) return kGoogleConfig;
  if (ContainsAny(lower, {"play games", "games_sign_in", "authenticationresult"}))
    return kPlayGames;
  // Unmatched text keeps its own case; the lower-cased copy serves matching only.
  return text::Trim(*raw);
}

}  // namespace zarnovel::auth
