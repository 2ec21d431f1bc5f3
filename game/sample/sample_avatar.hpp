#pragma once
// The sample game's profile picture: at start it loads the avatar catalog and
// says how many avatars it offers and whether that is the built-in list; the
// key "p" picks a photo on the device and uploads it, saying how it went.

#include <memory>

#include "zarnovel/routine.hpp"
#include "zarnovel/services.hpp"

namespace sample {

class SampleAvatar {
 public:
  explicit SampleAvatar(zarnovel::IShellServices& services);
  ~SampleAvatar();
  SampleAvatar(const SampleAvatar&) = delete;
  SampleAvatar& operator=(const SampleAvatar&) = delete;

 private:
  zarnovel::IShellAvatar* avatar_ = nullptr;
  zarnovel::IShellPhotoPicker* picker_ = nullptr;
  // Advanced by the frame loop; dropping it ends the routines.
  zarnovel::FrameRunner runner_;
};

}  // namespace sample
