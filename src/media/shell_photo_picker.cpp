/*
 * Lets the user pick a photo through a Java bridge class and delivers the outcome as a task.
 * PickAsync opens a request, hands the native side a listener and starts Watch. Listener callbacks
 * arrive on a Java thread and post their work to the main thread, where Core::Complete settles the
 * task and frees the single request slot. Watch polls the native side meanwhile and ends a request
 * whose callback does not come. A successful result names a temporary file, which ReadBytes loads
 * and DeleteTemp removes.
 */
#include "media/shell_photo_picker.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/java.hpp"
#include "shell/shell_runtime.hpp"

namespace zarnovel::media {
namespace fs = std::filesystem;

namespace {

// Without a current engine the line is dropped, so logging cannot be the cause of a failure during
// start-up or shutdown.
void Log(const std::string& line) {
  if (auto* engine = platform::Engine::TryCurrent()) engine->console.Log(line);
}

void Warn(const std::string& line) {
  if (auto* engine = platform::Engine::TryCurrent()) engine->console.Warning(line);
}

// The users here call this inside try blocks, so a failing Java lookup ends as a warning or an
// error result.
platform::JavaVm& Java() {
  return platform::Engine::Current().java();
}

// Has a message only inside a catch block, since elsewhere there is no current exception to
// describe.
std::string CurrentMessage() {
  return InnermostMessage(std::current_exception());
}

// One request: its completion source, and whether its listener has been called
// (written on a Java thread, read by the watch on the main thread).
struct Request {
  TaskCompletionSource<PhotoPickResult> tcs;
  std::atomic<bool> nativeDelivered{false};
  bool Done() const { return tcs.GetTask().IsDone(); }
};

// A member of the wrong type counts as missing, so unexpected JSON leads to the caller's default
// instead of a type exception.
std::optional<std::string> StringMember(const nlohmann::json& j, const char* name) {
  const auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

struct ShellPhotoPicker::Core {
  platform::JavaObject listener;          // the latest request's, until it completes
  std::shared_ptr<Request> pending;       // the open request; set means busy
  mutable std::optional<bool> supported;  // asked of the device once

  bool QuerySupported() const {
    try {
      auto& java = Java();
      const auto activity = java.CurrentActivity();
      if (activity.IsNull()) return false;
      return java.FindClass(BridgeClass).CallStatic<bool>("isSupported", activity);
    } catch (...) {
      Warn("[PhotoPicker] isSupported: " + CurrentMessage());
      return false;
    }
  }

  // Only the first completion of a request counts; later ones change nothing.
  void Complete(const std::shared_ptr<Request>& request, PhotoPickResult result) {
    if (!request || request->Done()) return;
    // Read before the result is moved into the task, because the log line below still needs it.
    const auto status = result.Status;
    request->tcs.TrySetResult(std::move(result));
    // An older request that completes late must not clear the slot or the listener of the one
    // opened after it.
    if (pending == request) {
      pending.reset();
      // The native side keeps its own reference for as long as it may still call.
      listener.Reset();
    }
    Log("[PhotoPicker] result completed status=" + std::string(StatusName(status)));
  }
};

namespace {

using Core = ShellPhotoPicker::Core;

bool NativeFlag(const char* method, int requestId) {
  try {
    return Java()
        .FindClass(ShellPhotoPicker::BridgeClass)
        .CallStatic<bool>(method, static_cast<std::int32_t>(requestId));
  } catch (...) {
    // A failing query keeps the watch waiting rather than ending a live request.
    Warn("[PhotoPicker] " + std::string(method) + ": " + CurrentMessage());
    // For isPending, true sends Watch round again. For isDelivered, it avoids the immediate
    // Cancelled and counts towards the grace time instead.
    return true;
  }
}

// Codes not listed become Error; the caller keeps the original text in ErrorCode, so the detail is
// not lost.
PhotoPickStatus StatusOfNativeCode(const std::string& code) {
  if (code == "too_large") return PhotoPickStatus::TooLarge;
  if (code == "busy") return PhotoPickStatus::Busy;
  if (code == "no_picker" || code == "no_activity") return PhotoPickStatus::Unsupported;
  return PhotoPickStatus::Error;
}

// Asks the native side to delete its temporary copies; how many it deleted.
int NativeClearTemp() {
  try {
    auto& java = Java();
    return java.FindClass(ShellPhotoPicker::BridgeClass)
        .CallStatic<std::int32_t>("clearTemp", java.CurrentActivity());
  } catch (...) {
    Warn("[PhotoPicker] clearTemp: " + CurrentMessage());
    return 0;
  }
}

// Asks the native side to delete the copy it made for one request, whose result
// never reached the shell; only the native side knows that copy. Copies of
// other requests (a photo picked earlier and not uploaded yet) stay.
void NativeDeleteTemp(int requestId) {
  try {
    Java()
        .FindClass(ShellPhotoPicker::BridgeClass)
        .CallStatic<bool>("deleteTemp", static_cast<std::int32_t>(requestId));
  } catch (...) {
    Warn("[PhotoPicker] deleteTemp: " + CurrentMessage());
  }
}

// Polls until the request ends by itself or has to be ended here. The picker's state is held
// weakly and locked only after each wait, so a sleeping watch does not keep it alive; the request
// itself is held strongly.
Routine Watch(std::weak_ptr<Core> weak, std::shared_ptr<Request> request, int id) {
  int waitedAfterDelivery = 0;
  for (;;) {
    if (request->Done()) {
      Log("[PhotoPicker] resume recovery skipped id=" + std::to_string(id));
      co_return;
    }
    // Real time: in the background the wait ends only once frames run again.
    co_await WaitRealtime(ShellPhotoPicker::WatchIntervalMs / 1000.0);
    auto core = weak.lock();
    // Stops when the picker is gone, the result is in, or the slot belongs to another request.
    if (!core || request->Done() || core->pending != request) co_return;
    if (request->nativeDelivered.load()) continue;  // the callback is in the main-thread queue
    if (NativeFlag("isPending", id)) {
      // The grace time counts only consecutive rounds in which the native side no longer has the
      // request open, so a pending answer starts it anew.
      waitedAfterDelivery = 0;
      continue;
    }
    // Neither open nor delivered means the native side does not know the request, and no callback
    // can be expected. It ends as Cancelled at once, with no grace time.
    if (!NativeFlag("isDelivered", id)) {
      Log("[PhotoPicker] resume recovery completed id=" + std::to_string(id) +
          " status=Cancelled (native istek yok)");
      core->Complete(request, ShellPhotoPicker::Of(PhotoPickStatus::Cancelled));
      co_return;
    }
    // Counts whole intervals, not measured time. With an interval of 500 and a grace of 2000, for
    // instance, the fourth such round in a row would end the request.
    waitedAfterDelivery += ShellPhotoPicker::WatchIntervalMs;
    if (waitedAfterDelivery >= ShellPhotoPicker::CallbackGraceMs) {
      Warn("[PhotoPicker] resume recovery completed id=" + std::to_string(id) +
           " status=Error (native taraf sonucu teslim etti ama geri çağrı gelmedi)");
      // Ending the request first means that a callback which still turns up finds it done and
      // discards its result.
      core->Complete(request, ShellPhotoPicker::Of(PhotoPickStatus::Error, "callback_lost",
                                                   "Seçim sonucu uygulamaya ulaşmadı."));
      NativeDeleteTemp(id);
      co_return;
    }
  }
}

// The listener's callbacks: mark the request delivered on the calling Java
// thread, then do the rest on the main thread.
platform::JavaValue OnListener(const std::weak_ptr<Core>& weak,
                               const std::shared_ptr<Request>& request, const std::string& method,
                               platform::JavaArgs args) {
  // Arguments are turned into plain strings here, on the calling thread, so the posted work
  // carries no Java objects. A missing argument reads the same as a null one.
  auto text = [&args](std::size_t i) -> std::optional<std::string> {
    return i < args.size() ? args[i].As<std::optional<std::string>>() : std::nullopt;
  };
  std::function<void()> rest;
  if (method == "onSuccess") {
    // The request is captured strongly and the picker weakly. If the picker has been destroyed,
    // the result is set on the request directly, so whoever awaits the task is not left hanging.
    rest = [weak, request, json = text(0)] {
      Log("[PhotoPicker] native success received");
      auto result = json ? ShellPhotoPicker::FromNativeJson(*json)
                         : ShellPhotoPicker::Of(PhotoPickStatus::Error, "read_failed",
                                                "Seçim sonucu okunamadı.");
      if (request->Done()) {
        // Too late: the request already ended, and nobody will claim this copy.
        std::error_code ec;
        if (result.Photo) fs::remove(result.Photo->FilePath, ec);
        return;
      }
      if (auto core = weak.lock())
        core->Complete(request, std::move(result));
      else
        request->tcs.TrySetResult(std::move(result));
    };
  } else if (method == "onCancel") {
    rest = [weak, request] {
      Log("[PhotoPicker] native cancel received");
      if (auto core = weak.lock())
        core->Complete(request, ShellPhotoPicker::Of(PhotoPickStatus::Cancelled));
      else
        request->tcs.TrySetResult(ShellPhotoPicker::Of(PhotoPickStatus::Cancelled));
    };
  } else if (method == "onError") {
    rest = [weak, request, code = text(0).value_or(""), message = text(1).value_or("")] {
      Warn("[PhotoPicker] native error received code=" + code);
      auto result = ShellPhotoPicker::Of(StatusOfNativeCode(code), code, message);
      if (auto core = weak.lock())
        core->Complete(request, std::move(result));
      else
        request->tcs.TrySetResult(std::move(result));
    };
  } else {
    return {};  // Object's own methods (toString, hashCode) are not asked of a listener
  }
  // Set before posting, so Watch cannot take the request for lost while its result is still
  // waiting in the main-thread queue.
  request->nativeDelivered.store(true);
  ShellRuntime::Post(std::move(rest));
  return {};
}

}  // namespace

ShellPhotoPicker::ShellPhotoPicker() : _core(std::make_shared<Core>()) {}
// Once Core is gone, Watch ends at its next wake-up, and a callback still on its way settles its
// request without it.
ShellPhotoPicker::~ShellPhotoPicker() = default;

std::string_view ShellPhotoPicker::StatusName(PhotoPickStatus status) {
  switch (status) {
    case PhotoPickStatus::Success:
      return "Success";
    case PhotoPickStatus::Cancelled:
      return "Cancelled";
    case PhotoPickStatus::Unsupported:
      return "Unsupported";
    case PhotoPickStatus::Busy:
      return "Busy";
    case PhotoPickStatus::TooLarge:
      return "TooLarge";
    case PhotoPickStatus::Error:
      return "Error";
  }
  return "Error";
}

PhotoPickResult ShellPhotoPicker::Of(PhotoPickStatus status, std::string code,
                                     std::string message) {
  PhotoPickResult r;
  r.Status = status;
  r.ErrorCode = std::move(code);
  r.ErrorMessage = std::move(message);
  return r;
}

// Only "path" is required; the other members have fallbacks. For example,
// {"path":"/x/a.jpg","length":12} gives a Success with FileName "avatar.jpg", MimeType
// "image/jpeg", Length 12 and an empty Mode. Text that is not JSON, not an object or has no path
// gives Error with "read_failed".
PhotoPickResult ShellPhotoPicker::FromNativeJson(std::string_view json) {
  const auto unreadable = [] {
    return Of(PhotoPickStatus::Error, "read_failed", "Seçim sonucu okunamadı.");
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json.begin(), json.end());
  } catch (const std::exception& e) {
    Warn("[PhotoPicker] json: " + std::string(e.what()));
    return unreadable();
  }
  if (!doc.is_object()) return unreadable();
  PickedPhoto photo;
  photo.FilePath = StringMember(doc, "path").value_or("");
  if (photo.FilePath.empty()) return unreadable();
  photo.FileName = StringMember(doc, "fileName").value_or("");
  if (photo.FileName.empty()) photo.FileName = "avatar.jpg";
  photo.MimeType = StringMember(doc, "mimeType").value_or("");
  if (photo.MimeType.empty()) photo.MimeType = "image/jpeg";
  // Parsed non-negative integers are stored as unsigned and negative ones as signed, hence the two
  // reads. A fraction such as 12.0 is no integer here and leaves Length at its initial value.
  if (const auto it = doc.find("length"); it != doc.end() && it->is_number_integer())
    photo.Length = it->is_number_unsigned() ? static_cast<std::int64_t>(it->get<std::uint64_t>())
                                            : it->get<std::int64_t>();
  photo.Mode = StringMember(doc, "mode").value_or("");
  PhotoPickResult r = Of(PhotoPickStatus::Success);
  r.Photo = std::move(photo);
  return r;
}

bool ShellPhotoPicker::IsSupported() const {
  // The empty optional means "not asked yet", which a plain bool could not tell from a "no".
  if (!_core->supported) _core->supported = _core->QuerySupported();
  return *_core->supported;
}

bool ShellPhotoPicker::IsAvailable() const {
  return IsSupported() && !IsBusy();
}

bool ShellPhotoPicker::IsBusy() const {
  return _core->pending != nullptr;
}

// Refusals come back as tasks that are already complete and do not touch an open request.
// Otherwise the task completes through Core::Complete or directly from a callback.
Task<PhotoPickResult> ShellPhotoPicker::PickAsync(std::int64_t maxBytes) {
  if (maxBytes <= 0) maxBytes = DefaultMaxBytes;
  if (IsBusy())
    return Task<PhotoPickResult>::FromResult(
        Of(PhotoPickStatus::Busy, "busy", "Fotoğraf seçici zaten açık."));
  if (!IsSupported())
    return Task<PhotoPickResult>::FromResult(
        Of(PhotoPickStatus::Unsupported, "no_picker", "Bu platformda fotoğraf seçici yok."));
  auto request = std::make_shared<Request>();
  // The slot is taken before the native call, so the catch block below and early callbacks find
  // the request registered.
  _core->pending = request;
  ShellRuntime::Ensure();
  std::int32_t id = 0;
  try {
    auto& java = Java();
    // Core stores the listener and the listener stores this lambda; a strong pointer would make
    // Core keep itself alive.
    std::weak_ptr<Core> weak = _core;
    _core->listener = java.NewProxy(
        ListenerInterface, [weak, request](const std::string& method, platform::JavaArgs args) {
          return OnListener(weak, request, method, args);
        });
    const auto bridge = java.FindClass(BridgeClass);
    const auto activity = java.CurrentActivity();
    id = bridge.CallStatic<std::int32_t>("pick", activity, maxBytes, _core->listener);
    Log("[PhotoPicker] request start id=" + std::to_string(id));
  } catch (...) {
    _core->Complete(request, Of(PhotoPickStatus::Error, "read_failed", CurrentMessage()));
  }
  // The id stays 0 when the pick call threw, and the catch block has then already completed the
  // request, so there is nothing to watch.
  if (id != 0) ShellRuntime::Calistir(Watch(_core, request, id));
  return request->tcs.GetTask();
}

// Returns nothing for a missing photo, a missing file or a read that throws. An existing but empty
// file gives an empty vector instead, so callers must tell the two apart.
std::optional<std::vector<std::uint8_t>> ShellPhotoPicker::ReadBytes(
    const std::optional<PickedPhoto>& photo) {
  if (!photo || photo->FilePath.empty()) return std::nullopt;
  try {
    std::error_code ec;
    if (!fs::exists(photo->FilePath, ec)) return std::nullopt;
    std::ifstream in(photo->FilePath, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), photo->FilePath);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("okunamadı: " + photo->FilePath);
    return bytes;
  } catch (const std::exception& e) {
    Warn("[PhotoPicker] okuma: " + std::string(e.what()));
    return std::nullopt;
  }
}

// True only when this call removed the file. False covers no photo and a file already gone, both
// silent, as well as a failed removal, which is logged.
bool ShellPhotoPicker::DeleteTemp(const std::optional<PickedPhoto>& photo) {
  if (!photo || photo->FilePath.empty()) return false;
  std::error_code ec;
  if (!fs::exists(photo->FilePath, ec)) return false;
  if (fs::remove(photo->FilePath, ec)) return true;
  Warn("[PhotoPicker] silme: " + ec.message());
  return false;
}

// Takes no request id, unlike NativeDeleteTemp. A result of 0 can mean nothing was deleted or that
// the native call failed.
int ShellPhotoPicker::ClearTemp() {
  return NativeClearTemp();
}

}  // namespace zarnovel::media
