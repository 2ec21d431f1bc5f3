#pragma once
// The sample game's profile picture: at start it loads the avatar catalog and
// says how many avatars it offers and whether that is the built-in list; the
// key "p" picks a photo on the device and uploads it, saying how it went.

#include <memory>
#include <optional>
#include <string>

#include "zarnovel/routine.hpp"
#include "zarnovel/services.hpp"

namespace sample {

class SampleAvatar {
 public:
  explicit SampleAvatar(zarnovel::IShellServices& services);
  ~SampleAvatar();
  SampleAvatar(const SampleAvatar&) = delete;
  SampleAvatar& operator=(const SampleAvatar&) = delete;

  // The picture file of the profile photo uploaded last; nothing before one.
  const std::optional<std::string>& picture() const { return picture_; }

 private:
  zarnovel::IShellAvatar* avatar_ = nullptr;
  zarnovel::IShellPhotoPicker* picker_ = nullptr;
  std::optional<std::string> picture_;
  // Advanced by the frame loop; dropping it ends the routines.
  zarnovel::FrameRunner runner_;
};

}  // namespace sample
