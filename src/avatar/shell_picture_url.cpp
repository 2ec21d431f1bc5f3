/*
 * Turns a stored picture text into a loadable address and tells system avatars, user media and
 * remote pictures apart. Resolve reads the configured base anew through ApiBase when it needs one;
 * the three checks look at the text alone. EscapeUriData stands apart from both.
 */
#include "avatar/shell_picture_url.hpp"

#include "shell/shell.hpp"
#include "zarnovel/avatar_catalog.hpp"

namespace zarnovel::avatar {
namespace {

constexpr std::string_view kAvatarFolder = "/img/avatar/";

}  // namespace

std::string ShellPictureUrl::ApiBase() {
  // Asking Shell::Services() would install the default services; before the game
  // starts there are none, and a picture then resolves against an empty base.
  if (!Shell::Installed()) return "";
  std::string base = Shell::Services().Config().ApiBaseUrl();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string ShellPictureUrl::Resolve(std::string_view picture) {
  if (picture.empty()) return "";
  for (std::string_view scheme : {"http://", "https://", "data:", "blob:"})
    if (picture.starts_with(scheme)) return std::string(picture);
  std::string path(picture);
  if (!path.starts_with('/')) path.insert(path.begin(), '/');
  std::string base = ApiBase();
  // Must come before "/api" is cut off: with a base ending in "/api", media resolves under
  // "/api/oyun", other paths beside it.
  if (path.starts_with(MediaPrefix)) return base + "/oyun" + path;
  if (base.ends_with("/api")) base.resize(base.size() - 4);
  // A path that already carries GamesBase must not get it twice.
  if (path.starts_with(GamesBase)) return base + path;
  return base + std::string(GamesBase) + path;
}

// Matches anywhere in the text, so full addresses count too.
bool ShellPictureUrl::IsSystemAvatar(std::string_view picture) {
  return picture.find(kAvatarFolder) != std::string_view::npos;
}

bool ShellPictureUrl::IsUserMedia(std::string_view picture) {
  return picture.find(MediaPrefix) != std::string_view::npos;
}

bool ShellPictureUrl::IsRemote(std::string_view picture) {
  return picture.starts_with("http://") || picture.starts_with("https://");
}

std::string EscapeUriData(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    // Plain char may be signed; a negative byte would index outside kHex. "ı" (bytes C4 B1)
    // becomes "%C4%B1".
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace zarnovel::avatar
