#pragma once
// The avatar chooser's helpers, called by the game directly like the engine calls
// of zarnovel/engine.hpp: the program that loads the module provides them.
//
// ShellPictureUrl turns a stored picture text (a site path, a full address or an
// inline image) into a loadable address against the configured API server. User
// media live below the API ("/oyun" under it, "/api" kept); everything else
// (system avatars, the catalog) is a site file under "/games" on the site root,
// so a base ending in "/api" loses it.
//
// AvatarCatalog reads the catalog.json the site lists its system avatars in,
// sorted for the chooser, with a built-in list of the 36 legacy avatars for when
// no catalog can be read, and filters it: by gender, by tag search with
// Turkish-aware case, the catalog id inside a stored picture. Parse never throws:
// malformed JSON gives a console warning and an empty list, and invalid entries
// are dropped one by one.
//
// Pure apart from reading the installed services' API base; main thread only
// (Parse and the list functions also on other threads).
//
//   const auto list = AvatarCatalog::Search(AvatarCatalog::ByGender(all, g), "mavi");
//   const std::string address = ShellPictureUrl::Resolve(profile.picture);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zarnovel/avatar.hpp"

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

class AvatarCatalog {
 public:
  AvatarCatalog() = delete;

  static constexpr std::string_view CatalogPath = "/img/avatar/catalog.json";
  static constexpr std::string_view PathPrefix = "/img/avatar/";
  static constexpr int LegacyCount = 18;  // legacy avatars per gender

  static std::string CatalogUrl();
  static std::vector<CatalogAvatar> Parse(std::string_view json);
  static std::vector<CatalogAvatar> Fallback();
  // Stable: by SortOrder, then by Id in UTF-16 code-unit order.
  static std::vector<CatalogAvatar> Sort(std::vector<CatalogAvatar> list);
  static std::vector<CatalogAvatar> ByGender(const std::vector<CatalogAvatar>& list,
                                             AvatarGender gender);
  // "erkek/avatar_01.png" out of any picture text that holds
  // "/img/avatar/<gender folder>/<file>"; "" otherwise.
  static std::string IdFromPicture(std::string_view picture);
  static AvatarGender DefaultGender(std::string_view picture, std::string_view preferredGender);
  // Trimmed and lower-cased for search; capital I becomes dotless ı, capital İ becomes i.
  static std::string Normalize(std::string_view value);
  // The entries whose tags and id hold every blank-separated word of the query.
  static std::vector<CatalogAvatar> Search(const std::vector<CatalogAvatar>& list,
                                           std::string_view query);

  // "kadin" for Kadin, "erkek" otherwise.
  static std::string FolderOf(AvatarGender gender);

 private:
  static bool TryGender(std::string_view value, AvatarGender& gender);
};

}  // namespace zarnovel::avatar
