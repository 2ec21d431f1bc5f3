/*
 * Two routines on one frame runner drive the shell's avatar and photo picker services, which the
 * constructor looks up once. The first runs through once and logs the catalog; the second loops on
 * the key, and for each pick copies the photo, uploads it and logs the answer. The path of the
 * copy goes back to the owner through a reference to its picture_, so that member and both
 * services must outlive the routines.
 */
#include "sample_avatar.hpp"

#include <chrono>
#include <filesystem>
#include <string>

#include "zarnovel/avatar_catalog.hpp"
#include "zarnovel/engine.hpp"
#include "zarnovel/shell_info.hpp"

namespace sample {
namespace {

using zarnovel::engine::Log;

const char* UploadStatusName(zarnovel::AvatarUploadStatus status) {
  switch (status) {
    case zarnovel::AvatarUploadStatus::Pending:
      return "Pending";
    case zarnovel::AvatarUploadStatus::InvalidImage:
      return "InvalidImage";
    case zarnovel::AvatarUploadStatus::TooLarge:
      return "TooLarge";
    case zarnovel::AvatarUploadStatus::ModerationUnavailable:
      return "ModerationUnavailable";
    case zarnovel::AvatarUploadStatus::Unauthorized:
      return "Unauthorized";
    case zarnovel::AvatarUploadStatus::NetworkError:
      return "NetworkError";
    case zarnovel::AvatarUploadStatus::ServerError:
      return "ServerError";
  }
  return "?";
}

using zarnovel::avatar::AvatarCatalog;
using zarnovel::avatar::ShellPictureUrl;

// What a chooser would open on: the avatars of the player's gender (from the
// picture the player has, when it is one of the catalog's), the current one
// marked, and the picture's loadable address.
void DescribeChooser(const std::vector<zarnovel::CatalogAvatar>& list, const std::string& picture) {
  // The picture may be empty, a catalog avatar or something else: a catalog one is named by its
  // id, another non-empty one by its resolved address, and an empty one adds nothing to the line.
  const auto gender = AvatarCatalog::DefaultGender(picture, "");
  const auto shown = AvatarCatalog::ByGender(list, gender);
  std::string line = "[Zarnovel.Game] seçici: " + std::to_string(shown.size()) + " " +
                     AvatarCatalog::FolderOf(gender) + " avatarı";
  if (const std::string id = AvatarCatalog::IdFromPicture(picture); !id.empty())
    line += ", şu anki " + id;
  else if (!picture.empty())
    line += ", şu anki resim " + ShellPictureUrl::Resolve(picture);
  Log(line);
}

zarnovel::Routine LoadCatalog(zarnovel::IShellServices& services, zarnovel::IShellAvatar& avatar) {
  const auto result = co_await avatar.LoadCatalogAsync();
  // Avatars can be null, which counts as 0 here; the check after the log line ends the routine
  // before the list is dereferenced.
  const auto count = result.Avatars ? result.Avatars->size() : 0;
  std::string line = "[Zarnovel.Game] avatar kataloğu: " + std::to_string(count) + " avatar";
  line += result.IsFallback ? ", yerleşik liste (" + result.Error + ")" : ", sunucudan";
  Log(line);
  if (!result.Avatars) co_return;
  // Asked now, not at start: the shell's sign-in may have come up meanwhile.
  const auto* auth = services.Auth();
  DescribeChooser(*result.Avatars, auth ? auth->CurrentPhotoUrl() : "");
}

zarnovel::Routine PickAndUpload(zarnovel::IShellPhotoPicker& picker, zarnovel::IShellAvatar& avatar,
                                std::optional<std::string>& shown) {
  const auto picked = co_await picker.PickAsync();
  // Tested before IsSuccess so that a player backing out is logged as a cancellation, not as a
  // failure with an error code.
  if (picked.IsCancelled()) {
    Log("[Zarnovel.Game] fotoğraf seçimi iptal edildi");
    co_return;
  }
  if (!picked.IsSuccess()) {
    Log("[Zarnovel.Game] fotoğraf seçilmedi: " + picked.ErrorCode +
        (picked.ErrorMessage.empty() ? "" : " " + picked.ErrorMessage));
    co_return;
  }
  Log("[Zarnovel.Game] fotoğraf seçildi: " + picked.Photo->FileName + ", " +
      std::to_string(picked.Photo->Length) + " bayt; yükleniyor…");
  // The picker's copy is temporary: the screen shows a copy of the game's own.
  std::error_code ec;
  // The copy lands beside the picker's file and keeps the extension of the photo's own name:
  // "a.jpg" becomes "profil-<clock ticks>.jpg".
  const std::filesystem::path own =
      std::filesystem::path(picked.Photo->FilePath).parent_path() /
      // A new name each time: a window keeps the pictures it has read by their name.
      ("profil-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
       std::filesystem::path(picked.Photo->FileName).extension().string());
  // Copied before the upload is awaited, because the temporary file may be gone afterwards. With
  // the error code argument a failed copy gives false instead of throwing, and the upload still
  // goes ahead.
  const bool copied = std::filesystem::copy_file(
      picked.Photo->FilePath, own, std::filesystem::copy_options::overwrite_existing, ec);
  const auto uploaded = co_await avatar.UploadAsync(picked.Photo);
  // Both the copy and a Pending answer are needed; otherwise the previously shown picture stays.
  if (copied && uploaded.Status == zarnovel::AvatarUploadStatus::Pending) shown = own.string();
  Log("[Zarnovel.Game] yükleme: " + std::string(UploadStatusName(uploaded.Status)) + " (HTTP " +
      std::to_string(uploaded.HttpStatus) + ")" +
      (uploaded.ErrorCode.empty() ? "" : " " + uploaded.ErrorCode) +
      (uploaded.Message.empty() ? "" : " " + uploaded.Message));
}

// Waits for the key; one pick at a time, since the picker answers Busy otherwise.
zarnovel::Routine Keys(zarnovel::IShellPhotoPicker& picker, zarnovel::IShellAvatar& avatar,
                       std::optional<std::string>& shown) {
  for (;;) {
    // Waiting at the top of the loop makes each continue below give the frame back; without it the
    // loop would spin and freeze the game.
    co_await zarnovel::NextFrame();
    if (!zarnovel::engine::KeyTyped('p')) continue;
    if (!picker.IsAvailable()) {
      Log(picker.IsBusy() ? "[Zarnovel.Game] fotoğraf seçici zaten açık"
                          : "[Zarnovel.Game] bu cihazda fotoğraf seçici yok");
      continue;
    }
    // Awaited here, so the loop reads no key until this pick and its upload have ended.
    co_await PickAndUpload(picker, avatar, shown);
  }
}

}  // namespace

SampleAvatar::SampleAvatar(zarnovel::IShellServices& services) {
  // A shell without the V2 interface leaves both pointers null, and no routine starts.
  auto* v2 = dynamic_cast<zarnovel::IShellServicesV2*>(&services);
  if (!v2) return;
  avatar_ = v2->Avatar();
  picker_ = v2->PhotoPicker();
  if (avatar_ && services.Has(zarnovel::ShellCapability::AvatarCatalog))
    runner_.Start(LoadCatalog(services, *avatar_));
  // The key routine starts even when the capability is absent: only the hint is held back, and
  // pressing the key then logs why no picker opens.
  if (avatar_ && picker_) {
    if (services.Has(zarnovel::ShellCapability::AvatarPhotoPicker))
      Log("[Zarnovel.Game] profil fotoğrafı için [p]");
    runner_.Start(Keys(*picker_, *avatar_, picture_));
  }
}

// runner_ is the last member, so it is destroyed first and its routines end while picture_, which
// they write to, still exists.
SampleAvatar::~SampleAvatar() = default;

}  // namespace sample
