#pragma once
// The development server's profile-picture endpoints, as the site and the API
// server answer them in production:
//
//   GET  /games/img/avatar/catalog.json      a development catalog (20 + 20 avatars with
//                                            tags, one inactive), and its pictures
//   GET  /games/img/avatar/<gender>/<file>   a small PNG for every catalog entry
//   POST [/api]/oyun/profil/avatar/upload    a multipart photo in the form part "file"
//   GET  [/api]/oyun/medya/<user>/<file>     an uploaded photo
//
// The upload checks "Authorization: Bearer <token>" against the development token
// (a setting: --dev-token or ZARNOVEL_DEV_TOKEN; without one every upload is
// refused), then the photo, and stores it under the media folder with a name of
// the server's own making. Refusals carry the API's codes: 401 "user.notfound",
// 400 "avatar.gecersiz", 413 "avatar.cok.buyuk", 503 "avatar.moderasyon.yok"
// (while moderation is switched off); an accepted photo is "pending".

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zarnovel::pack {

class BoundedServer;

// Where the development token comes from when no --dev-token is given.
inline constexpr const char* kDevTokenEnvironment = "ZARNOVEL_DEV_TOKEN";

struct DevAvatarOptions {
  std::optional<std::string> token;  // without one, every upload is refused
  std::string user = "gelistirici";  // the user the token signs in
  std::filesystem::path media;       // where accepted photos go
  bool moderation = true;            // false: uploads are refused as unmoderatable
};

class DevAvatarApi {
 public:
  static constexpr std::size_t MaxBytes = 4194304;
  using Print = std::function<void(const std::string&)>;

  DevAvatarApi(DevAvatarOptions options, Print print);
  // Adds the routes: the site's, and the API's with and without "/api" (the
  // server itself serves the media folder).
  void Register(BoundedServer& server);

  // The catalog the site serves.
  static std::string CatalogJson();

 private:
  std::string Store(const std::string& bytes, std::string_view type);

  DevAvatarOptions options_;
  Print print_;
  std::atomic<int> stored_{0};
};

}  // namespace zarnovel::pack
