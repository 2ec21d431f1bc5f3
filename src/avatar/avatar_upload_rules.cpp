// The upload's pure rules, apart from the routines: the image check, the error
// codes, the stored file name. (Kept out of the coroutine sources so the fuzz
// build instruments them.)
#include <algorithm>
#include <iterator>

#include "avatar/shell_avatar_service.hpp"
#include "shell/text.hpp"

namespace zarnovel::avatar {

std::string_view ShellAvatarService::ImageType(std::span<const std::uint8_t> b) {
  if (b.size() < 12) return "";
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
  static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::equal(std::begin(kPng), std::end(kPng), b.begin())) return "image/png";
  return "";
}

AvatarUploadStatus ShellAvatarService::MapError(std::string_view code) {
  if (code == "avatar.cok.buyuk") return AvatarUploadStatus::TooLarge;
  if (code == "avatar.gecersiz") return AvatarUploadStatus::InvalidImage;
  if (code == "avatar.moderasyon.yok") return AvatarUploadStatus::ModerationUnavailable;
  if (code == "user.notfound") return AvatarUploadStatus::Unauthorized;
  return AvatarUploadStatus::ServerError;
}

std::string_view ShellAvatarService::StatusName(AvatarUploadStatus status) {
  switch (status) {
    case AvatarUploadStatus::Pending:
      return "Pending";
    case AvatarUploadStatus::InvalidImage:
      return "InvalidImage";
    case AvatarUploadStatus::TooLarge:
      return "TooLarge";
    case AvatarUploadStatus::ModerationUnavailable:
      return "ModerationUnavailable";
    case AvatarUploadStatus::Unauthorized:
      return "Unauthorized";
    case AvatarUploadStatus::NetworkError:
      return "NetworkError";
    case AvatarUploadStatus::ServerError:
      return "ServerError";
  }
  return "ServerError";
}

std::string ShellAvatarService::SafeFileName(std::string_view fileName, std::string_view mimeType) {
  const std::string ext = mimeType == "image/png" ? ".png" : ".jpg";
  std::string name = text::Trim(fileName);
  if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos)
    name.erase(0, slash + 1);
  std::u32string kept;
  for (const char32_t cp : text::ToUtf32(name))
    if (text::IsLetterOrDigit(cp) || cp == U'-' || cp == U'_' || cp == U'.') kept += cp;
  while (!kept.empty() && kept.front() == U'.') kept.erase(kept.begin());
  while (!kept.empty() && kept.back() == U'.') kept.pop_back();
  if (kept.empty()) return "avatar" + ext;
  // The last 64 UTF-16 units, never half of a surrogate pair.
  std::size_t units = 0;
  std::size_t from = kept.size();
  while (from > 0 && units + text::Utf16Units(kept[from - 1]) <= 64) {
    units += text::Utf16Units(kept[from - 1]);
    --from;
  }
  kept.erase(0, from);
  // The cut can bring dots to the front again; a stored name never starts with one.
  while (!kept.empty() && kept.front() == U'.') kept.erase(kept.begin());
  std::string safe = text::FromUtf32(kept);
  const std::string lower = text::ToLowerInvariant(safe);
  for (std::string_view e : {".png", ".jpg", ".jpeg"})
    if (lower.ends_with(e)) return safe;
  return safe + ext;
}

}  // namespace zarnovel::avatar
