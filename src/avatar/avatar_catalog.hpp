#pragma once
// The avatar catalog: the system avatars the site lists in catalog.json, sorted
// for the game's chooser, with a built-in list of the 36 legacy avatars for when
// no catalog can be read, and the small functions the chooser needs (by gender,
// tag search with Turkish-aware case, the catalog id inside a stored picture).
//
// Stateless and pure apart from reading the configured API base (CatalogUrl).
// Parse never throws: malformed JSON gives a console warning and an empty list,
// and invalid entries are dropped one by one.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zarnovel/avatar.hpp"

namespace zarnovel::avatar {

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

  static std::string FolderOf(AvatarGender gender);

 private:
  static bool TryGender(std::string_view value, AvatarGender& gender);
};

}  // namespace zarnovel::avatar
