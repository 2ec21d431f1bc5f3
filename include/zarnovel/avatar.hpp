#pragma once
// Profile pictures: picture addresses, the avatar catalog and the photo upload.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zarnovel/media.hpp"
#include "zarnovel/task.hpp"

namespace zarnovel {

enum class AvatarGender : int { Erkek = 0, Kadin = 1 };

// One entry of the avatar catalog.
struct CatalogAvatar {
  std::string Id;    // gender folder and file name, e.g. "erkek/avatar_01.png"
  std::string Path;  // site-relative, always under "/img/avatar/"
  AvatarGender Gender = AvatarGender::Erkek;
  std::int32_t SortOrder = 0;
  std::string Rev;  // cache-busting revision; may be empty
  std::vector<std::string> Tags;

  // The part of Id after its last "/".
  std::string File() const {
    const auto slash = Id.rfind('/');
    return slash == std::string::npos ? Id : Id.substr(slash + 1);
  }
  // The loadable address of the picture against the configured API server, with
  // "?v=<Rev>" when there is a revision. Provided by the shell (the host program).
  std::string Src() const;
};

enum class AvatarUploadStatus : int {
  Pending = 0,
  InvalidImage = 1,
  TooLarge = 2,
  ModerationUnavailable = 3,
  Unauthorized = 4,
  NetworkError = 5,
  ServerError = 6
};

struct AvatarUploadResult {
  AvatarUploadStatus Status = AvatarUploadStatus::Pending;
  std::string ErrorCode;
  std::string Message;
  std::int64_t HttpStatus = 0;  // 0 when no request was answered
  std::string Body;

  bool IsPending() const { return Status == AvatarUploadStatus::Pending; }
};

struct AvatarCatalogResult {
  std::shared_ptr<const std::vector<CatalogAvatar>> Avatars;
  // The built-in list, because no catalog was ever loaded.
  bool IsFallback = false;
  std::string Error;  // why the catalog was not read; "" on success
};

class IShellAvatar {
 public:
  virtual ~IShellAvatar() = default;
  virtual std::int64_t UploadMaxBytes() const = 0;
  virtual std::string ResolvePictureUrl(std::string_view picture) const = 0;
  virtual bool IsSystemAvatar(std::string_view picture) const = 0;
  virtual bool IsUserMedia(std::string_view picture) const = 0;
  virtual bool IsRemotePicture(std::string_view picture) const = 0;
  // PNG or JPEG by signature; sets `mimeType` ("" when not accepted).
  virtual bool IsAcceptedImage(std::span<const std::uint8_t> bytes,
                               std::string& mimeType) const = 0;
  virtual Task<AvatarUploadResult> UploadAsync(std::vector<std::uint8_t> bytes,
                                               std::string fileName, std::string mimeType) = 0;
  // Uploads a picked photo's file; deletes the file afterwards when `cleanupTemp`.
  virtual Task<AvatarUploadResult> UploadAsync(std::optional<PickedPhoto> photo,
                                               bool cleanupTemp = true) = 0;
  // The last catalog loaded with at least one entry; null until then.
  virtual std::shared_ptr<const std::vector<CatalogAvatar>> CachedCatalog() const = 0;
  virtual Task<AvatarCatalogResult> LoadCatalogAsync(bool force = false) = 0;
};

}  // namespace zarnovel
