#pragma once
// The small rules around native sign-in: which Google web client id to use,
// whether Play Games sign-in is configured and offered, and how a raw native
// error text becomes a short message for the user. Stateless.

#include <optional>
#include <string>
#include <string_view>

namespace zarnovel::auth {

class NativeAuthPolicy {
 public:
  // The OAuth 2.0 web client id of the app's identity project, used when the
  // configuration holds none (a build setting).
  static constexpr const char* DefaultGoogleWebClientId =
      "000000000000-zarnovel.apps.googleusercontent.com";
  // The Play Games button is always offered.
  static constexpr bool ShowPlayGamesButton = true;

  // False for no id, a blank one, or "0" (blanks around it ignored).
  static bool CanUsePlayGames(const std::optional<std::string>& playGamesAppId);
  // The configured id trimmed; the default for no id or a blank one.
  static std::string ResolveWebClientId(const std::optional<std::string>& configured);
  // The user message for a raw native error text. Mapping a result again gives it unchanged.
  static std::string MapNativeError(const std::optional<std::string>& raw);
};

}  // namespace zarnovel::auth
