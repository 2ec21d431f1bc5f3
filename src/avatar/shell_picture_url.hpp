#pragma once
// Profile pictures are stored as short texts: a site-relative path, a full
// address or an inline image. This turns any of them into a loadable address
// against the configured API server. User media live below the API ("/oyun"
// under it, "/api" kept); everything else (system avatars, the catalog) is a
// site file under "/games" on the site root, so a base ending in "/api" loses it.
//
// Pure apart from reading the installed services' API base; main thread only.

#include <string>
#include <string_view>

namespace zarnovel::avatar {

class ShellPictureUrl {
 public:
  ShellPictureUrl() = delete;

  static constexpr std::string_view GamesBase = "/games";
  static constexpr std::string_view MediaPrefix = "/medya/";

  static std::string Resolve(std::string_view picture);
  static bool IsSystemAvatar(std::string_view picture);
  static bool IsUserMedia(std::string_view picture);
  static bool IsRemote(std::string_view picture);

 private:
  // The installed services' API base without trailing "/"; "" before the services exist.
  static std::string ApiBase();
};

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - _ . ~),
// byte by byte of the UTF-8 text, with capital hex digits.
std::string EscapeUriData(std::string_view value);

}  // namespace zarnovel::avatar
