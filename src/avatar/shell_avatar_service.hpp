#pragma once
// The avatar part of the service contract: picture addresses, the PNG/JPEG
// check, the profile photo upload (one multipart POST to the API server, the one
// request of the shell that carries the stored authorization) with every answer
// mapped to a status the game can show, and the avatar catalog from the site
// with the built-in list as fallback. The services object makes one instance;
// the last good catalog stays in it for the rest of the process.
//
// Main thread only. Requests are polled once per frame on the shell runner; a
// picked photo's file is read on a worker thread. Ordinary failures come back as
// result records; only an upload without installed services fails its task.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zarnovel/avatar.hpp"

namespace zarnovel::avatar {

class ShellAvatarService final : public IShellAvatar {
 public:
  static constexpr std::int64_t MaxUploadBytes = 4194304;
  static constexpr std::string_view UploadPath = "/oyun/profil/avatar/upload";
  static constexpr std::string_view UploadField = "file";
  // Limits for a whole exchange. A stalled server must not leave the game
  // waiting for ever: a 4 MiB photo goes out within the upload limit even at
  // 0.5 Mbit/s.
  static constexpr double UploadTimeoutSeconds = 120;
  static constexpr double CatalogTimeoutSeconds = 20;

  ShellAvatarService();
  ~ShellAvatarService() override;

  std::int64_t UploadMaxBytes() const override { return MaxUploadBytes; }
  std::string ResolvePictureUrl(std::string_view picture) const override;
  bool IsSystemAvatar(std::string_view picture) const override;
  bool IsUserMedia(std::string_view picture) const override;
  bool IsRemotePicture(std::string_view picture) const override;
  bool IsAcceptedImage(std::span<const std::uint8_t> bytes, std::string& mimeType) const override;
  Task<AvatarUploadResult> UploadAsync(std::vector<std::uint8_t> bytes, std::string fileName,
                                       std::string mimeType) override;
  Task<AvatarUploadResult> UploadAsync(std::optional<PickedPhoto> photo,
                                       bool cleanupTemp = true) override;
  std::shared_ptr<const std::vector<CatalogAvatar>> CachedCatalog() const override;
  Task<AvatarCatalogResult> LoadCatalogAsync(bool force = false) override;

  // "image/jpeg" or "image/png" by the file's signature; "" for anything else
  // (fewer than 12 bytes included).
  static std::string_view ImageType(std::span<const std::uint8_t> bytes);
  static AvatarUploadStatus MapError(std::string_view code);
  // A name the server can store: the last path part, letters, digits, "-", "_"
  // and "." only, at most the last 64 characters, ending in an image extension.
  static std::string SafeFileName(std::string_view fileName, std::string_view mimeType);
  // "Pending", "InvalidImage", ... as the status is named.
  static std::string_view StatusName(AvatarUploadStatus status);

  // Tests shorten the limits to see a stalled server end the exchange.
  void SetTimeouts(double uploadSeconds, double catalogSeconds);

  // The cached catalog and the limits, shared with the routines in flight.
  struct State;

 private:
  std::shared_ptr<State> _state;
};

}  // namespace zarnovel::avatar
