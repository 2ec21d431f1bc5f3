#pragma once
// The photo picker: one photo from the device, copied into a temporary file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zarnovel/task.hpp"

namespace zarnovel {

enum class PhotoPickStatus : int {
  Success = 0,
  Cancelled = 1,
  Unsupported = 2,
  Busy = 3,
  TooLarge = 4,
  Error = 5
};

struct PickedPhoto {
  std::string FilePath;  // the temporary copy in the app's storage
  std::string FileName;  // "avatar.jpg" when the device gave none
  std::string MimeType;  // "image/jpeg" when the device gave none
  std::int64_t Length = 0;
  std::string Mode;  // how the device obtained it; passed through
};

struct PhotoPickResult {
  PhotoPickStatus Status = PhotoPickStatus::Error;
  std::optional<PickedPhoto> Photo;
  std::string ErrorCode;
  std::string ErrorMessage;

  bool IsSuccess() const { return Status == PhotoPickStatus::Success && Photo.has_value(); }
  bool IsCancelled() const { return Status == PhotoPickStatus::Cancelled; }
};

class IShellPhotoPicker {
 public:
  virtual ~IShellPhotoPicker() = default;
  // The device offers a picker (asked once, then remembered).
  virtual bool IsSupported() const = 0;
  // Supported and no request open.
  virtual bool IsAvailable() const = 0;
  virtual bool IsBusy() const = 0;
  virtual std::int64_t MaxBytes() const = 0;
  // Asks the user for one photo; 0 asks for at most MaxBytes().
  virtual Task<PhotoPickResult> PickAsync(std::int64_t maxBytes = 0) = 0;
  // The whole temporary file; none when there is no photo or it cannot be read.
  virtual std::optional<std::vector<std::uint8_t>> ReadBytes(
      const std::optional<PickedPhoto>& photo) = 0;
  virtual bool DeleteTemp(const std::optional<PickedPhoto>& photo) = 0;
  // Asks the device to delete all its temporary copies; how many were deleted.
  virtual int ClearTemp() = 0;
};

}  // namespace zarnovel
