/*
 * Simulates a photo picker bridge by defining a Java class whose static methods work on one shared
 * State. A pick call records a Request and marks it open; a test or host then answers through the
 * picker's own methods, which close the open request and queue a Delivery on the Java thread,
 * where the listener is invoked. State's mutex guards the requests, counters and switches, while
 * the VM pointer and folder are set once in the constructor and read without it. The mutex is not
 * recursive and is released before listeners are invoked, because a listener may call straight
 * back into the bridge class.
 */
#include "platform/sim/sim_photo_picker.hpp"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "platform/java.hpp"
#include "platform/sim/sim_java.hpp"

namespace zarnovel::platform::sim {
namespace fs = std::filesystem;

namespace {

// A request starts pending and undelivered, and flips both flags when its delivery runs. The entry
// stays in the map afterwards, so isDelivered and deleteTemp still work by id.
struct Request {
  SimRef listener;
  std::int64_t maxBytes = 0;
  bool pending = true;
  bool delivered = false;
  std::string lostJson;  // a result whose callback was lost, for DeliverLost
  fs::path copy;         // the temporary copy made for this request
};

// What reaches the listener, if anything.
struct Delivery {
  enum class Kind { Success, Cancel, Error, Lost } kind = Kind::Cancel;
  std::string first;   // the JSON, or the error code
  std::string second;  // the error message
};

// The type comes from the extension alone, ignoring case: "A.PNG" gives image/png, and anything
// else, even no extension, gives image/jpeg.
std::string MimeOf(const fs::path& file) {
  std::string ext = file.extension().string();
  // The cast to unsigned char is needed because tolower is undefined for negative char values,
  // which bytes of non-ASCII names can be.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png" ? "image/png" : "image/jpeg";
}

}  // namespace

struct SimPhotoPicker::State {
  SimJavaVm* vm = nullptr;
  fs::path tempFolder;
  mutable std::mutex mutex;
  bool supported = true;
  std::map<int, Request> requests;
  std::optional<int> open;
  // Ids start at 1 because pick returns 0 when it opened nothing.
  int nextId = 1;
  int nextFile = 1;
  std::int64_t lastMaxBytes = 0;
  int pickCalls = 0;
  int supportQueries = 0;

  // Reports `delivery` for request `id` on the Java thread. The request counts as
  // pending until then, as while the app prepares the result.
  void Deliver(const std::shared_ptr<State>& self, int id, Delivery delivery) {
    // The task holds its own share of the state, so the state outlives a picker destroyed while
    // the task is queued. In that case the destructor has emptied the map, the lookup finds
    // nothing, and no listener is called.
    vm->RunOnJavaThread([self, id, delivery = std::move(delivery)] {
      SimRef listener;
      {
        std::lock_guard lock(self->mutex);
        auto it = self->requests.find(id);
        if (it == self->requests.end()) return;
        it->second.pending = false;
        it->second.delivered = true;
        // Taking the listener out lets it be invoked after the lock is released. It also leaves
        // null behind, so a delivered request that still has a listener is one whose callback was
        // lost, which is what DeliverLost searches for.
        listener = std::exchange(it->second.listener, nullptr);
        if (delivery.kind == Delivery::Kind::Lost) {
          // Kept, in case the callback turns up after all.
          it->second.listener = std::move(listener);
          it->second.lostJson = delivery.first;
          return;
        }
      }
      using K = Delivery::Kind;
      switch (delivery.kind) {
        case K::Success:
          self->vm->Invoke(listener, "onSuccess", {delivery.first});
          break;
        case K::Cancel:
          self->vm->Invoke(listener, "onCancel");
          break;
        case K::Error:
          self->vm->Invoke(listener, "onError", {delivery.first, delivery.second});
          break;
        case K::Lost:
          break;
      }
    });
  }

  // Refuses a pick before any request exists: the listener hears why.
  void Refuse(const SimRef& listener, std::string code, std::string message) {
    if (!listener) return;
    // Captures the VM pointer by value rather than this, so the task does not depend on the state
    // still existing when it runs.
    vm->RunOnJavaThread([vm = vm, listener, code = std::move(code), message = std::move(message)] {
      vm->Invoke(listener, "onError", {code, message});
    });
  }

  // The open request's id, closing it for the person (the result is on its way).
  std::optional<int> TakeOpen() {
    std::lock_guard lock(mutex);
    // Reading and clearing in one locked step means two answers cannot both claim the same
    // request. From here a new pick is accepted even though the old request is still pending: with
    // 1 open, Choose clears it, and the next pick returns 2.
    return std::exchange(open, std::nullopt);
  }

  // Copies `photo` for request `id`: the success JSON, or the error to report.
  Delivery Copy(int id, const fs::path& photo, const std::string& mode) {
    std::int64_t limit = 0;
    fs::path target;
    {
      // The limit and target name are read under the lock, but the file work below runs without
      // it, so bridge calls are not held up by a large copy. The file number advances even if the
      // copy then fails, so names are not reused: a first photo "A.JPEG" becomes "secim_1.jpg",
      // and the next PNG "secim_2.png".
      std::lock_guard lock(mutex);
      limit = requests[id].maxBytes;
      target = tempFolder / ("secim_" + std::to_string(nextFile++) + MimeOfExt(photo));
    }
    std::error_code ec;
    const auto size = fs::file_size(photo, ec);
    if (ec) return {Delivery::Kind::Error, "copy_failed", photo.string() + ": " + ec.message()};
    // The limit is inclusive: with a limit of 1000, a photo of 1000 bytes passes and one of 1001
    // is refused before anything is copied.
    if (static_cast<std::int64_t>(size) > limit)
      return {Delivery::Kind::Error, "too_large",
              "Seçilen fotoğraf " + std::to_string(size) + " bayt; sınır " + std::to_string(limit) +
                  " bayt."};
    // The error code is not checked here because copy_file overwrites it; a folder that could not
    // be made shows up as a failed copy.
    fs::create_directories(tempFolder, ec);
    if (!fs::copy_file(photo, target, fs::copy_options::overwrite_existing, ec) || ec)
      return {Delivery::Kind::Error, "copy_failed", photo.string() + ": " + ec.message()};
    {
      // Remembered before the result is queued, so the listener can already call deleteTemp for
      // this id from onSuccess.
      std::lock_guard lock(mutex);
      requests[id].copy = target;
    }
    const nlohmann::json json = {{"path", target.string()},
                                 {"fileName", photo.filename().string()},
                                 {"mimeType", MimeOf(photo)},
                                 {"length", static_cast<std::int64_t>(size)},
                                 {"mode", mode}};
    return {Delivery::Kind::Success, json.dump(), ""};
  }

  static std::string MimeOfExt(const fs::path& photo) {
    return MimeOf(photo) == "image/png" ? ".png" : ".jpg";
  }
};

SimPhotoPicker::SimPhotoPicker(SimJavaVm& vm, fs::path tempFolder)
    : state_(std::make_shared<State>()) {
  state_->vm = &vm;
  state_->tempFolder = std::move(tempFolder);
  // The VM keeps the method lambdas below, so they hold the state weakly; a strong share would
  // keep it alive for as long as the class definition. Each call locks it for its own duration, or
  // throws a Java exception once the picker is gone.
  std::weak_ptr<State> weak = state_;
  auto live = [weak] {
    auto s = weak.lock();
    if (!s) throw JavaException("java.lang.IllegalStateException", "the photo picker is gone");
    return s;
  };
  vm.DefineClass(kBridgeClass)
      .StaticMethod("isSupported",
                    [live](SimCall& call) -> SimValue {
                      auto s = live();
                      const bool activity = call.Object(0) != nullptr;
                      std::lock_guard lock(s->mutex);
                      ++s->supportQueries;
                      return activity && s->supported;
                    })
      .StaticMethod("pick",
                    [live](SimCall& call) -> SimValue {
                      auto s = live();
                      const auto activity = call.Object(0);
                      const std::int64_t maxBytes = call.Long(1);
                      const auto listener = call.Object(2);
                      std::unique_lock lock(s->mutex);
                      // Counted before the checks, so refused picks also show in PickCalls and
                      // LastMaxBytes.
                      ++s->pickCalls;
                      s->lastMaxBytes = maxBytes;
                      if (!activity) {
                        // Released first so that the mutex is not held while calling into the VM
                        // to queue the refusal.
                        lock.unlock();
                        s->Refuse(listener, "no_activity", "Etkin bir ekran yok.");
                        return std::int32_t{0};
                      }
                      if (!s->supported) {
                        lock.unlock();
                        s->Refuse(listener, "no_picker", "Bu cihazda fotoğraf seçici yok.");
                        return std::int32_t{0};
                      }
                      if (s->open) {
                        lock.unlock();
                        s->Refuse(listener, "busy", "Bir seçim zaten açık.");
                        return std::int32_t{0};
                      }
                      const int id = s->nextId++;
                      s->requests[id] = Request{listener, maxBytes, true, false, "", {}};
                      s->open = id;
                      return std::int32_t{id};
                    })
      .StaticMethod("isPending",
                    [live](SimCall& call) -> SimValue {
                      auto s = live();
                      std::lock_guard lock(s->mutex);
                      const auto it = s->requests.find(call.Int(0));
                      return it != s->requests.end() && it->second.pending;
                    })
      .StaticMethod("isDelivered",
                    [live](SimCall& call) -> SimValue {
                      auto s = live();
                      std::lock_guard lock(s->mutex);
                      const auto it = s->requests.find(call.Int(0));
                      return it != s->requests.end() && it->second.delivered;
                    })
      .StaticMethod("deleteTemp",
                    [live](SimCall& call) -> SimValue {
                      auto s = live();
                      fs::path copy;
                      {
                        std::lock_guard lock(s->mutex);
                        const auto it = s->requests.find(call.Int(0));
                        if (it == s->requests.end()) return false;
                        // Clearing the path makes a second deleteTemp for the same id answer
                        // false.
                        copy = std::exchange(it->second.copy, {});
                      }
                      std::error_code ec;
                      return !copy.empty() && fs::remove(copy, ec);
                    })
      .StaticMethod("clearTemp", [live](SimCall&) -> SimValue {
        auto s = live();
        std::int32_t count = 0;
        std::error_code ec;
        // A folder that does not exist yet yields an empty iteration and so 0. Requests keep their
        // recorded paths, so a later deleteTemp for a file removed here answers false.
        for (const auto& f : fs::directory_iterator(s->tempFolder, ec))
          if (fs::remove(f.path(), ec)) ++count;
        return count;
      });
}

SimPhotoPicker::~SimPhotoPicker() {
  // The class goes first, so new lookups fail before the requests are dropped, and the VM is not
  // entered with the mutex held. Clearing the requests releases their listeners and turns queued
  // deliveries into no-ops.
  state_->vm->RemoveClass(kBridgeClass);
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

void SimPhotoPicker::SetSupported(bool supported) {
  std::lock_guard lock(state_->mutex);
  state_->supported = supported;
}

std::optional<int> SimPhotoPicker::OpenRequest() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

std::int64_t SimPhotoPicker::LastMaxBytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->lastMaxBytes;
}

int SimPhotoPicker::PickCalls() const {
  std::lock_guard lock(state_->mutex);
  return state_->pickCalls;
}

int SimPhotoPicker::SupportQueries() const {
  std::lock_guard lock(state_->mutex);
  return state_->supportQueries;
}

bool SimPhotoPicker::Choose(const fs::path& photo, std::string mode) {
  const auto id = state_->TakeOpen();
  if (!id) return false;
  // The copy is made on the caller's thread before the delivery is queued, so isPending stays true
  // throughout.
  state_->Deliver(state_, *id, state_->Copy(*id, photo, mode));
  return true;
}

bool SimPhotoPicker::ChooseLost(const fs::path& photo) {
  const auto id = state_->TakeOpen();
  if (!id) return false;
  const Delivery copied = state_->Copy(*id, photo, "galeri");
  state_->Deliver(state_, *id, {Delivery::Kind::Lost, copied.first, copied.second});
  return true;
}

bool SimPhotoPicker::DeliverLost() {
  SimRef listener;
  std::string json;
  {
    std::lock_guard lock(state_->mutex);
    // The map is ordered by id, so with several lost callbacks each call hands over the oldest
    // one. An open request also has a listener, but is skipped because it is not yet delivered.
    for (auto& [id, request] : state_->requests)
      if (request.listener && request.delivered) {
        listener = std::exchange(request.listener, nullptr);
        json = std::move(request.lostJson);
        break;
      }
  }
  if (!listener) return false;
  state_->vm->RunOnJavaThread([vm = state_->vm, listener, json = std::move(json)] {
    vm->Invoke(listener, "onSuccess", {json});
  });
  return true;
}

bool SimPhotoPicker::Cancel() {
  const auto id = state_->TakeOpen();
  if (!id) return false;
  state_->Deliver(state_, *id, {Delivery::Kind::Cancel, "", ""});
  return true;
}

bool SimPhotoPicker::Fail(std::string code, std::string message) {
  const auto id = state_->TakeOpen();
  if (!id) return false;
  state_->Deliver(state_, *id, {Delivery::Kind::Error, std::move(code), std::move(message)});
  return true;
}

bool SimPhotoPicker::DeliverJson(std::string json) {
  const auto id = state_->TakeOpen();
  if (!id) return false;
  state_->Deliver(state_, *id, {Delivery::Kind::Success, std::move(json), ""});
  return true;
}

bool SimPhotoPicker::Forget() {
  const auto id = state_->TakeOpen();
  if (!id) return false;
  // TakeOpen has already released the mutex, so it can be locked again here. Erasing the entry
  // makes isPending and isDelivered both answer false for this id.
  std::lock_guard lock(state_->mutex);
  state_->requests.erase(*id);
  return true;
}

std::vector<fs::path> SimPhotoPicker::TempFiles() const {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(state_->tempFolder, ec)) files.push_back(f.path());
  return files;
}

const fs::path& SimPhotoPicker::tempFolder() const {
  return state_->tempFolder;
}

}  // namespace zarnovel::platform::sim
