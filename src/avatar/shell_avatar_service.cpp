/*
 * Sends profile photos to the API server and fetches the avatar catalog, each exchange in its own
 * routine that completes a task. When the input already decides the answer, the public methods
 * return a finished task; otherwise they start a routine and return its pending one. Both photo
 * overloads meet in StartUpload, which checks the bytes before a request is built. Routines that
 * need State after the call share its ownership, so they can finish after the service object is
 * gone. File reads, file removal and catalog parsing run on workers while the routine polls their
 * futures.
 */
#include "avatar/shell_avatar_service.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <utility>

#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/web.hpp"
#include "shell/json_mini.hpp"
#include "shell/shell.hpp"
#include "shell/shell_api_auth.hpp"
#include "shell/shell_runtime.hpp"
#include "shell/text.hpp"
#include "zarnovel/avatar_catalog.hpp"

namespace zarnovel::avatar {
namespace fs = std::filesystem;

namespace {

using CatalogList = std::shared_ptr<const std::vector<CatalogAvatar>>;

// These strings match the ones MapError looks for in a server answer, so a photo refused here
// carries the same code as one refused there.
constexpr const char* kCodeInvalid = "avatar.gecersiz";
constexpr const char* kCodeTooLarge = "avatar.cok.buyuk";

// Without a current engine the line is dropped.
void Warn(const std::string& line) {
  if (auto* engine = platform::Engine::TryCurrent()) engine->console.Warning(line);
}

// Also builds the Pending result of an accepted upload, despite its name. The defaults, status 0
// and an empty body, belong to results made without a server answer.
AvatarUploadResult Fail(AvatarUploadStatus status, std::string code, std::string message,
                        std::int64_t http = 0, std::string body = "") {
  AvatarUploadResult r;
  r.Status = status;
  r.ErrorCode = std::move(code);
  r.Message = std::move(message);
  r.HttpStatus = http;
  r.Body = std::move(body);
  return r;
}

AvatarUploadResult TooLarge() {
  return Fail(AvatarUploadStatus::TooLarge, kCodeTooLarge, "Fotoğraf çok büyük.");
}

// The photo's file as the upload needs it, read on a worker: the bytes (none for
// a missing file), or why it could not be read.
struct FileRead {
  std::string bytes;  // the form part's own type: no copy on the main thread
  bool tooLarge = false;
  std::string error;  // "" when read (or missing)
};

// An empty path or a missing file returns an empty record with no error; StartUpload then turns
// the empty bytes into InvalidImage.
FileRead ReadPhoto(const std::string& path) {
  FileRead r;
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return r;
  const auto size = fs::file_size(path, ec);
  if (ec) {
    r.error = ec.message();
    return r;
  }
  // Larger than any upload: the answer is known without reading it.
  if (size > static_cast<std::uintmax_t>(ShellAvatarService::MaxUploadBytes)) {
    // A file of exactly 4194304 bytes is still read; one of 4194305 stops here.
    r.tooLarge = true;
    return r;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    r.error = std::strerror(errno);
    return r;
  }
  r.bytes.resize(static_cast<std::size_t>(size));
  in.read(r.bytes.data(), static_cast<std::streamsize>(size));
  // The file can shrink between the size query and the read. The partial bytes are dropped so that
  // a cut photo is never sent.
  if (in.gcount() != static_cast<std::streamsize>(size)) {
    r.bytes.clear();
    r.error = "dosya okunamadı: " + path;
  }
  return r;
}

// A wait of zero seconds only asks whether the worker is done, so the main thread does not block.
// The future is held by reference and must outlive the wait; afterwards get() returns at once.
template <class T>
Routine AwaitFuture(std::future<T>& future) {
  co_await WaitUntil(
      [&future] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
}

}  // namespace

// A new catalog replaces the pointer and leaves the old list untouched, so whoever holds an
// earlier list keeps a valid one.
struct ShellAvatarService::State {
  CatalogList catalog;  // the last catalog loaded with at least one entry
  double uploadTimeout = UploadTimeoutSeconds;
  double catalogTimeout = CatalogTimeoutSeconds;

  // Prefers the last good catalog to the built-in list. IsFallback is true only for the built-in
  // one, while Error is set in both cases. The built-in list is not stored, so the next load asks
  // the site again.
  AvatarCatalogResult FallbackCatalog(std::string error) const {
    Warn("[Avatar] katalog okunamadı: " + error);
    AvatarCatalogResult r;
    r.Avatars = catalog
                    ? catalog
                    : std::make_shared<const std::vector<CatalogAvatar>>(AvatarCatalog::Fallback());
    r.IsFallback = !catalog;
    r.Error = std::move(error);
    return r;
  }
};

namespace {

// The parameters are taken by value because the routine outlives the call that starts it. An
// exception during the exchange becomes a NetworkError result, not a failed task.
Routine Upload(TaskCompletionSource<AvatarUploadResult> tcs, std::string url,
               platform::MultipartPart part, double timeout) {
  std::unique_ptr<platform::WebRequest> request;
  AvatarUploadResult result;
  try {
    request = platform::Engine::Current().web().Post(std::move(url));
    request->SetMultipart({std::move(part)});
    request->SetTimeout(timeout);
    ShellApiAuth::Apply(request.get());
    request->Send();
    co_await *request;
    std::string body = request->text();
    const std::int64_t http = request->responseCode();
    const auto kind = request->result();
    // Only these two kinds count as network failures. Other results go on to the JSON branch,
    // where an answer with status 400 or more still has its error code read.
    if (kind == platform::WebResult::ConnectionError ||
        kind == platform::WebResult::DataProcessingError) {
      std::string message = request->error();
      if (message.empty()) message = "Bağlantı hatası.";
      result =
          Fail(AvatarUploadStatus::NetworkError, "", std::move(message), http, std::move(body));
    } else {
      // `msg` is read as an error code only when `hata` is filled or the status is at least 400. A
      // 200 answer with `hata` filled and `msg` "avatar.gecersiz" thus ends as InvalidImage.
      const std::string hata = JsonMini::String(body, "hata");
      const std::string code =
          !hata.empty() || http >= 400 ? JsonMini::String(body, "msg") : std::string();
      std::string message = JsonMini::NestedString(body, "msg", "msg");
      const std::string status =
          http >= 200 && http <= 299 && code.empty() ? JsonMini::String(body, "status") : "";
      // Both words end as Pending. Any other status, with an empty code, goes through MapError and
      // comes out as ServerError.
      if (status == "pending" || status == "ok")
        result = Fail(AvatarUploadStatus::Pending, "", std::move(message), http, std::move(body));
      else
        result = Fail(ShellAvatarService::MapError(code), code, std::move(message), http,
                      std::move(body));
    }
  } catch (...) {
    result = Fail(AvatarUploadStatus::NetworkError, "", InnermostMessage(std::current_exception()));
  }
  // The request is released before anyone can see the task as finished.
  request.reset();
  tcs.TrySetResult(std::move(result));
}

// Photo checks come before the services check, so a bad photo gets a result record even when no
// services are installed. This is a plain function: `state` is used only during the call, and the
// timeout is copied into the routine.
Task<AvatarUploadResult> StartUpload(const ShellAvatarService::State& state, std::string bytes,
                                     const std::string& fileName, const std::string& mimeType) {
  using R = Task<AvatarUploadResult>;
  if (bytes.empty())
    return R::FromResult(
        Fail(AvatarUploadStatus::InvalidImage, kCodeInvalid, "Fotoğraf okunamadı."));
  // Bytes handed in directly have not passed ReadPhoto's size test.
  if (static_cast<std::int64_t>(bytes.size()) > ShellAvatarService::MaxUploadBytes)
    return R::FromResult(TooLarge());
  const std::string detected(ShellAvatarService::ImageType(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  if (detected.empty())
    return R::FromResult(
        Fail(AvatarUploadStatus::InvalidImage, kCodeInvalid, "Yalnız PNG veya JPEG yüklenebilir."));
  // The caller's type wins if it is an image type. PNG bytes given as "application/octet-stream"
  // go out as "image/png".
  const std::string type =
      !mimeType.empty() && mimeType.starts_with("image/") ? mimeType : detected;
  if (!Shell::Installed())
    return R::FromError(std::make_exception_ptr(
        std::logic_error("avatar yüklemesi: kabuk servisleri kurulu değil")));
  // UploadPath brings its own slash: a base ending in "/api/" gives
  // "/api/oyun/profil/avatar/upload".
  std::string base = Shell::Services().Config().ApiBaseUrl();
  while (!base.empty() && base.back() == '/') base.pop_back();
  platform::MultipartPart part;
  part.name = std::string(ShellAvatarService::UploadField);
  // The detected type picks a missing extension: PNG bytes named "foto" become "foto.png", while
  // "foto.jpg" keeps its name.
  part.fileName = ShellAvatarService::SafeFileName(fileName, detected);
  part.contentType = type;
  part.data = std::move(bytes);
  TaskCompletionSource<AvatarUploadResult> tcs;
  ShellRuntime::Calistir(Upload(tcs, base + std::string(ShellAvatarService::UploadPath),
                                std::move(part), state.uploadTimeout));
  return tcs.GetTask();
}

// Reads the photo, uploads it, removes the temp file if asked, and only then completes the task. A
// read error ends the routine before the removal.
Routine UploadPhoto(TaskCompletionSource<AvatarUploadResult> tcs,
                    std::shared_ptr<ShellAvatarService::State> state, PickedPhoto photo,
                    bool cleanupTemp) {
  // A 4 MiB read can outlast a frame on a slow card: it runs on a worker.
  auto reading = std::async(std::launch::async, [path = photo.FilePath] {
    // An exception would otherwise come out of reading.get() and end the routine with the task
    // never completed.
    try {
      return ReadPhoto(path);
    } catch (const std::exception& e) {
      FileRead r;
      r.error = e.what();
      return r;
    }
  });
  co_await AwaitFuture(reading);
  FileRead read = reading.get();
  if (!read.error.empty()) {
    // The file stays where it is: it may be readable again later.
    tcs.TrySetResult(Fail(AvatarUploadStatus::InvalidImage, kCodeInvalid, std::move(read.error)));
    co_return;
  }
  AvatarUploadResult result;
  std::exception_ptr failure;  // the upload could not even be built (no services)
  // A photo that is too large skips the upload but still passes through the removal below.
  if (read.tooLarge) {
    result = TooLarge();
  } else {
    auto upload = StartUpload(*state, std::move(read.bytes), photo.FileName, photo.MimeType);
    try {
      result = co_await upload;
    } catch (...) {
      // Kept until after the removal, which needs co_await, and C++ does not allow that inside a
      // handler.
      failure = std::current_exception();
    }
  }
  if (cleanupTemp && !photo.FilePath.empty()) {
    // Freeing a few megabytes of blocks can take a frame's time too.
    auto removing = std::async(std::launch::async, [path = photo.FilePath] {
      // A file already gone is no error. A failed removal is only logged and leaves the upload's
      // result unchanged.
      std::error_code ec;
      if (fs::exists(path, ec)) fs::remove(path, ec);
      return ec ? ec.message() : std::string();
    });
    co_await AwaitFuture(removing);
    if (const std::string error = removing.get(); !error.empty())
      Warn("[Avatar] temp silinemedi: " + error);
  }
  if (failure)
    tcs.TrySetException(failure);
  else
    tcs.TrySetResult(std::move(result));
}

}  // namespace

ShellAvatarService::ShellAvatarService() : _state(std::make_shared<State>()) {}
ShellAvatarService::~ShellAvatarService() = default;

// An exchange already sent keeps the limit it was given.
void ShellAvatarService::SetTimeouts(double uploadSeconds, double catalogSeconds) {
  _state->uploadTimeout = uploadSeconds;
  _state->catalogTimeout = catalogSeconds;
}

std::string ShellAvatarService::ResolvePictureUrl(std::string_view picture) const {
  return ShellPictureUrl::Resolve(picture);
}
bool ShellAvatarService::IsSystemAvatar(std::string_view picture) const {
  return ShellPictureUrl::IsSystemAvatar(picture);
}
bool ShellAvatarService::IsUserMedia(std::string_view picture) const {
  return ShellPictureUrl::IsUserMedia(picture);
}
bool ShellAvatarService::IsRemotePicture(std::string_view picture) const {
  return ShellPictureUrl::IsRemote(picture);
}

bool ShellAvatarService::IsAcceptedImage(std::span<const std::uint8_t> bytes,
                                         std::string& mimeType) const {
  // Overwritten on refusal too: the caller's string is then empty.
  mimeType = ImageType(bytes);
  return !mimeType.empty();
}

Task<AvatarUploadResult> ShellAvatarService::UploadAsync(std::vector<std::uint8_t> bytes,
                                                         std::string fileName,
                                                         std::string mimeType) {
  return StartUpload(*_state, std::string(bytes.begin(), bytes.end()), fileName, mimeType);
}

Task<AvatarUploadResult> ShellAvatarService::UploadAsync(std::optional<PickedPhoto> photo,
                                                         bool cleanupTemp) {
  if (!photo)
    return Task<AvatarUploadResult>::FromResult(
        Fail(AvatarUploadStatus::InvalidImage, kCodeInvalid, "Fotoğraf yok."));
  TaskCompletionSource<AvatarUploadResult> tcs;
  ShellRuntime::Calistir(UploadPhoto(tcs, _state, std::move(*photo), cleanupTemp));
  return tcs.GetTask();
}

// Null until a load has brought at least one entry; the built-in list never appears here.
std::shared_ptr<const std::vector<CatalogAvatar>> ShellAvatarService::CachedCatalog() const {
  return _state->catalog;
}

namespace {

Routine LoadCatalog(TaskCompletionSource<AvatarCatalogResult> tcs,
                    std::shared_ptr<ShellAvatarService::State> state, std::string url) {
  std::unique_ptr<platform::WebRequest> request;
  AvatarCatalogResult result;
  try {
    request = platform::Engine::Current().web().Get(url);
    // Asks HTTP caches to check with the server before reusing a stored copy.
    request->SetRequestHeader("Cache-Control", "no-cache");
    request->SetTimeout(state->catalogTimeout);
    request->Send();
    co_await *request;
    if (request->result() != platform::WebResult::Success) {
      std::string error = request->error();
      if (error.empty()) error = "HTTP " + std::to_string(request->responseCode());
      result = state->FallbackCatalog(std::move(error));
    } else {
      // A big catalog takes longer than a frame to read: it is read on a worker
      // while the routine waits frame by frame.
      auto parsed = std::async(std::launch::async,
                               [text = request->text()] { return AvatarCatalog::Parse(text); });
      // The worker's lambda already holds its own copy of the text, so the request can go before
      // parsing ends.
      request.reset();
      co_await WaitUntil([&parsed] {
        return parsed.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      });
      auto list = parsed.get();
      // Parse gives an empty list for malformed JSON as well, so neither case replaces a good
      // cached catalog.
      if (list.empty()) {
        result = state->FallbackCatalog("katalog boş");
      } else {
        state->catalog = std::make_shared<const std::vector<CatalogAvatar>>(std::move(list));
        result.Avatars = state->catalog;
      }
    }
  } catch (...) {
    result = state->FallbackCatalog(InnermostMessage(std::current_exception()));
  }
  request.reset();
  tcs.TrySetResult(std::move(result));
}

}  // namespace

// `force` only skips the cached answer. If the forced load fails, the cached list still comes
// back, with Error set.
Task<AvatarCatalogResult> ShellAvatarService::LoadCatalogAsync(bool force) {
  if (!force && _state->catalog) {
    AvatarCatalogResult r;
    r.Avatars = _state->catalog;
    return Task<AvatarCatalogResult>::FromResult(std::move(r));
  }
  const std::string url = AvatarCatalog::CatalogUrl();
  if (url.empty())
    return Task<AvatarCatalogResult>::FromResult(_state->FallbackCatalog("katalog adresi yok"));
  TaskCompletionSource<AvatarCatalogResult> tcs;
  ShellRuntime::Calistir(LoadCatalog(tcs, _state, url));
  return tcs.GetTask();
}

}  // namespace zarnovel::avatar
