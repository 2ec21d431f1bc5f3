#pragma once
// The photo picker: asks the app's own Android side for one photo. The native
// bridge opens the system picker, copies the chosen image into a temporary file
// and reports it to a listener the shell implements; the shell turns the
// listener's callbacks into one task result, and reads and deletes the copies.
//
// While the picker is in front the game does not run, and a callback can be lost
// around that pause. A watch routine therefore polls the native side every half
// second once frames run again: no open and no delivered request ends the
// request as cancelled; a result delivered natively that never arrives ends it
// as "callback_lost" after four seconds of such checks.
//
// Main thread only, apart from the listener's callbacks, which arrive on Java
// threads and only mark their request delivered before posting to the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarnovel/media.hpp"

namespace zarnovel::media {

class ShellPhotoPicker final : public IShellPhotoPicker {
 public:
  static constexpr std::int64_t DefaultMaxBytes = 4194304;
  static constexpr std::string_view BridgeClass = "com.melvask.zarnovel.media.PhotoPickerBridge";
  static constexpr std::string_view ListenerInterface =
      "com.melvask.zarnovel.media.PhotoPickerListener";
  static constexpr int WatchIntervalMs = 500;
  static constexpr int CallbackGraceMs = 4000;

  ShellPhotoPicker();
  ~ShellPhotoPicker() override;
  ShellPhotoPicker(const ShellPhotoPicker&) = delete;
  ShellPhotoPicker& operator=(const ShellPhotoPicker&) = delete;

  bool IsSupported() const override;
  bool IsAvailable() const override;
  bool IsBusy() const override;
  std::int64_t MaxBytes() const override { return DefaultMaxBytes; }
  Task<PhotoPickResult> PickAsync(std::int64_t maxBytes = 0) override;
  std::optional<std::vector<std::uint8_t>> ReadBytes(
      const std::optional<PickedPhoto>& photo) override;
  bool DeleteTemp(const std::optional<PickedPhoto>& photo) override;
  int ClearTemp() override;

  // "Success", "Cancelled", "Unsupported", "Busy", "TooLarge" or "Error".
  static std::string_view StatusName(PhotoPickStatus status);
  // A result without a photo; the texts as given.
  static PhotoPickResult Of(PhotoPickStatus status, std::string code = "",
                            std::string message = "");
  // The native side's success JSON as a result: Success with the photo, or
  // Error "read_failed" when it is unreadable or names no path.
  static PhotoPickResult FromNativeJson(std::string_view json);

  // The open request, the cached support answer and the listener, shared with the
  // listener's callbacks and the watch routine (which may outlive this object).
  struct Core;

 private:
  std::shared_ptr<Core> _core;
};

}  // namespace zarnovel::media
