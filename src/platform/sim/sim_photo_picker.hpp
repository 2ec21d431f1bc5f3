#pragma once
// The app's own photo picker bridge (com.melvask.zarnovel.media.PhotoPickerBridge)
// on the simulated Java side, as the shell relies on it:
//
//   isSupported(activity)              a picker can be shown
//   pick(activity, long max, listener) opens a request and returns its id; 0 when
//                                      none was opened, after telling the listener
//                                      why ("no_activity", "no_picker", "busy")
//   isPending(int id)                  the picker shows or the result is being prepared
//   isDelivered(int id)                the result was reported to the listener
//   deleteTemp(int id)                 deletes the temporary copy made for that request
//   clearTemp(activity)                deletes the picker's temporary copies; how many
//
// The listener (com.melvask.zarnovel.media.PhotoPickerListener) is called once per
// request on the Java thread: onSuccess(json) with {"path","fileName","mimeType",
// "length","mode"}, onCancel(), or onError(code, message).
//
// What the person does in the system picker is scripted here: tests call
// Choose/Cancel/Fail/... for the open request; the desktop host asks on the
// terminal. A chosen photo is copied into the temporary folder first, as the app
// does, so the shell only ever reads the copy.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnovel::platform::sim {

class SimJavaVm;

class SimPhotoPicker {
 public:
  static constexpr std::string_view kBridgeClass = "com.melvask.zarnovel.media.PhotoPickerBridge";

  // Defines the bridge class on `vm` (which must outlive this object); removes it again
  // when this goes.
  SimPhotoPicker(SimJavaVm& vm, std::filesystem::path tempFolder);
  ~SimPhotoPicker();
  SimPhotoPicker(const SimPhotoPicker&) = delete;
  SimPhotoPicker& operator=(const SimPhotoPicker&) = delete;

  // Whether the device has a picker to show (isSupported, and pick's "no_picker").
  void SetSupported(bool supported);

  // The open request: the picker is showing and waits for the person.
  std::optional<int> OpenRequest() const;
  std::int64_t LastMaxBytes() const;
  int PickCalls() const;
  int SupportQueries() const;

  // The person's answer to the open request; false when there is none. Delivery
  // happens on the Java thread, after the call returns.
  //   Choose: copies the photo into the temporary folder and reports it (a photo
  //           over the request's limit is refused with "too_large", an unreadable
  //           one with "copy_failed").
  //   Cancel / Fail: reports onCancel / onError(code, message).
  //   ChooseLost: as Choose, but the callback is lost on the way (the app was
  //           paused): isDelivered answers true and the listener hears nothing.
  //   Forget: the app lost the request (its process was recreated behind the
  //           picker): neither pending nor delivered, no callback.
  //   DeliverJson: reports onSuccess with this exact text (odd answers).
  bool Choose(const std::filesystem::path& photo, std::string mode = "galeri");
  bool Cancel();
  bool Fail(std::string code, std::string message);
  bool ChooseLost(const std::filesystem::path& photo);
  bool Forget();
  bool DeliverJson(std::string json);
  // The callback ChooseLost lost arrives after all (late); false when none was lost.
  bool DeliverLost();

  // The temporary copies now in the folder.
  std::vector<std::filesystem::path> TempFiles() const;
  const std::filesystem::path& tempFolder() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zarnovel::platform::sim
