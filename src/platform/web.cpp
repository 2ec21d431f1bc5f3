// The request's side of web transfers: building one, handing it to the
// client's transport, and reading its progress and outcome from any thread.

#include "platform/web.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "platform/http_header.hpp"
#include "platform/web_transport.hpp"

namespace zarnovel::platform {

std::string_view WebResultName(WebResult result) {
  switch (result) {
    case WebResult::InProgress:
      return "InProgress";
    case WebResult::Success:
      return "Success";
    case WebResult::ConnectionError:
      return "ConnectionError";
    case WebResult::ProtocolError:
      return "ProtocolError";
    case WebResult::DataProcessingError:
      return "DataProcessingError";
  }
  return "Unknown";
}

namespace detail {

std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Runs with `mutex` held, as Finish does. `appendAt` picks the mode: 0 empties the file, anything
// larger keeps that many leading bytes and continues after them. On failure `why` is filled and
// `fd` stays negative.
bool WebTransfer::OpenFileLocked(std::string& why) {
  const std::uint64_t at = appendAt.load(std::memory_order_acquire);
  fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (at > 0 ? 0 : O_TRUNC), 0644);
  if (fd < 0) {
    why = "cannot create " + file->string() + ": " + ErrnoText(errno);
    return false;
  }
  if (at > 0) {
    // Whatever lay beyond the part kept is not the body's.
    const auto offset = static_cast<off_t>(at);
    // Truncating does not move the write position, so without the seek the new bytes would
    // overwrite the part that was kept.
    if (::ftruncate(fd, offset) != 0 || ::lseek(fd, offset, SEEK_SET) != offset) {
      why = "cannot resume " + file->string() + ": " + ErrnoText(errno);
      ::close(fd);
      fd = -1;
      return false;
    }
    // Both counters start at the offset, so the write-behind range in Finish leaves out the bytes
    // kept from before.
    fileWritten = fileStarted = at;
  }
  struct stat info {};
  // Only a regular file we opened is ever removed (never a device or a fifo).
  fileIsRegular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  return true;
}

// Does nothing when no file is open, so a transfer that never opened its file leaves whatever
// stands at that path alone.
void WebTransfer::CloseFileLocked(bool keep) {
  if (fd < 0) return;
  ::close(fd);
  fd = -1;
  if (!keep && fileIsRegular) ::unlink(file->c_str());
}

// Settles the outcome once. The first caller to set `finished` under `mutex` wins; later calls
// return false and change nothing, which lets Abort compete with a normal ending. The file is
// dealt with before the outcome is published, so storing it can still turn a Success into
// DataProcessingError.
bool WebTransfer::Finish(WebResult outcome, std::string why, std::string bodyText) {
  std::lock_guard lock(mutex);
  if (finished) return false;
  finished = true;
  if (file) {
    if (outcome == WebResult::Success && fd < 0 && !OpenFileLocked(why))
      outcome = WebResult::DataProcessingError;  // an empty body still makes a file
    if (outcome == WebResult::Success && fd >= 0) {
      // The disk starts on the file's tail too, so the caller's sync finds
      // the whole file on its way, however small.
      if (writeBehind && fileWritten > fileStarted)
        ::sync_file_range(fd, static_cast<off_t>(fileStarted),
                          static_cast<off_t>(fileWritten - fileStarted), SYNC_FILE_RANGE_WRITE);
      // `fd` is cleared before closing because the descriptor must not be closed a second time,
      // even when close reports an error. Such an error can be a late write failure, so it counts
      // as a failed download.
      const int closing = fd;
      fd = -1;
      if (::close(closing) != 0) {
        // Read errno first; building the message below may change it.
        noSpace = errno == ENOSPC || errno == EDQUOT;
        why = "cannot write " + file->string() + ": " + ErrnoText(errno);
        outcome = WebResult::DataProcessingError;
        if (fileIsRegular) ::unlink(file->c_str());
      }
    } else {
      // An abort also arrives here as ConnectionError, so it keeps the partial file too when
      // `keepPartial` is set.
      CloseFileLocked(keepPartial && outcome == WebResult::ConnectionError);
    }
  }
  result = outcome;
  outOfSpace.store(outcome == WebResult::DataProcessingError && noSpace, std::memory_order_relaxed);
  error = std::move(why);
  text = std::move(bodyText);
  // The release store publishes the plain fields written above to whoever sees the flag in IsDone,
  // so it must come after them. The empty lock on `doneMutex` that follows keeps a waiter from
  // testing the flag, going to sleep and missing the notification.
  done.store(true, std::memory_order_release);
  { std::lock_guard wake(doneMutex); }
  doneChanged.notify_all();
  return true;
}

}  // namespace detail

// ---- WebRequest ----

WebRequest::WebRequest(std::shared_ptr<detail::WebCore> core, std::string method, std::string url)
    : core_(std::move(core)), method_(std::move(method)), url_(std::move(url)) {}

WebRequest::~WebRequest() {
  Abort();
}

// Abort sets `transfer_` as well, so a request aborted before sending refuses setters too.
void WebRequest::RequireNotSent() const {
  if (transfer_) throw std::logic_error("web request already sent: " + url_);
}

void WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
  RequireNotSent();
  if (!IsHttpToken(name)) throw std::invalid_argument("not a header name: \"" + name + "\"");
  // The explicit length 3 is needed to include the NUL, which would otherwise end the literal.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw std::invalid_argument("header value of " + name + " holds a line break or NUL");
  const std::string trimmed(TrimHttpBlanks(value));
  // A replaced header keeps its place and the spelling of its first name; only the value changes.
  for (auto& header : headers_) {
    if (HttpNamesEqual(header.first, name)) {
      header.second = trimmed;
      return;
    }
  }
  headers_.emplace_back(name, trimmed);
}

std::optional<std::string> WebRequest::RequestHeader(const std::string& name) const {
  for (const auto& header : headers_)
    if (HttpNamesEqual(header.first, name)) return header.second;
  return std::nullopt;
}

void WebRequest::SetTimeout(double seconds) {
  RequireNotSent();
  timeout_ = seconds > 0 ? seconds : 0;  // NaN and negatives mean no limit
}

void WebRequest::SetUploadRaw(std::string body, std::string contentType) {
  RequireNotSent();
  rawBody_ = std::move(body);
  rawContentType_ = std::move(contentType);
  multipart_.reset();
}

void WebRequest::SetMultipart(std::vector<MultipartPart> parts) {
  RequireNotSent();
  multipart_ = std::move(parts);
  rawBody_.reset();
  rawContentType_.clear();
}

void WebRequest::SetMaxBytes(std::uint64_t bytes) {
  RequireNotSent();
  maxBytes_ = bytes;
}

void WebRequest::WriteBehind() {
  RequireNotSent();
  writeBehind_ = true;
}

void WebRequest::KeepPartialFile() {
  RequireNotSent();
  keepPartial_ = true;
}

void WebRequest::ResumeFrom(std::uint64_t offset) {
  RequireNotSent();
  resumeFrom_ = offset;
}

void WebRequest::DownloadToFile(std::filesystem::path file,
                                std::function<void(const char*, std::size_t)> onChunk) {
  RequireNotSent();
  file_ = std::move(file);
  onChunk_ = std::move(onChunk);
}

// Bodies, file and observer are moved out of the request, so this can run only once; Send and
// SendAfter ensure that by testing `transfer_` first. Method, address and headers are copied
// because the getters still read them afterwards. Keeping a partial file and resuming are dropped
// when there is no target file.
std::shared_ptr<detail::WebTransfer> WebRequest::MakeTransfer() {
  auto t = core_->NewTransfer();
  t->self = t;
  t->method = method_;
  t->url = url_;
  t->headers = headers_;
  t->timeout = timeout_;
  t->rawBody = std::move(rawBody_);
  t->rawContentType = std::move(rawContentType_);
  t->multipart = std::move(multipart_);
  t->file = std::move(file_);
  t->onChunk = std::move(onChunk_);
  t->maxBytes = maxBytes_;
  t->writeBehind = writeBehind_;
  t->keepPartial = keepPartial_ && t->file.has_value();
  t->resumeFrom = t->file ? resumeFrom_ : 0;
  return t;
}

void WebRequest::Send() {
  if (transfer_) return;
  transfer_ = MakeTransfer();
  core_->Start(transfer_);
}

// The test for an earlier send comes first, so a repeated call returns quietly even with an
// unsuitable `previous`. Both checks precede MakeTransfer, so a throw leaves this request intact
// and still sendable.
void WebRequest::SendAfter(const WebRequest& previous) {
  if (transfer_) return;
  if (!previous.transfer_) throw std::logic_error("queued behind a request never sent: " + url_);
  if (previous.core_ != core_)
    throw std::invalid_argument("queued behind another client's request: " + url_);
  transfer_ = MakeTransfer();
  core_->Start(transfer_, previous.transfer_);
}

void WebRequest::Abort() {
  if (!transfer_) {
    // Never sent: a transfer that is already finished makes IsDone() true and turns a later Send
    // into a no-op, without involving the transport.
    transfer_ = std::make_shared<detail::WebTransfer>();
    transfer_->Finish(WebResult::ConnectionError, detail::kAbortedText, {});
    return;
  }
  // Only the call that really ended the transfer waits for the observer and cancels. Finish comes
  // first, so the outcome is settled before the wait.
  if (transfer_->Finish(WebResult::ConnectionError, detail::kAbortedText, {})) {
    // A chunk the observer is looking at right now is the last one it sees.
    { std::lock_guard wait(transfer_->observerMutex); }
    core_->Cancel(transfer_);
  }
}

bool WebRequest::outOfSpace() const {
  return IsDone() && transfer_->outOfSpace.load(std::memory_order_relaxed);
}

// The acquire load pairs with the release store in Finish. The accessors for result, error and
// text go through here before they touch those unlocked fields.
bool WebRequest::IsDone() const {
  return transfer_ && transfer_->done.load(std::memory_order_acquire);
}

bool WebRequest::WaitDone(std::stop_token stop) const {
  if (!transfer_) throw std::logic_error("waiting for a request never sent: " + url_);
  detail::WebTransfer& t = *transfer_;
  std::unique_lock lock(t.doneMutex);
  // Returns the predicate's last value, so a transfer that is done when `stop` is requested still
  // gives true.
  return t.doneChanged.wait(lock, stop, [&t] { return t.done.load(std::memory_order_acquire); });
}

WebResult WebRequest::result() const {
  return IsDone() ? transfer_->result : WebResult::InProgress;
}

long WebRequest::responseCode() const {
  return transfer_ ? transfer_->responseCode.load(std::memory_order_relaxed) : 0;
}

std::string WebRequest::error() const {
  return IsDone() ? transfer_->error : std::string();
}

const std::string& WebRequest::text() const {
  // Gives the returned reference something lasting to point at while there is no body to show.
  static const std::string kNone;
  return IsDone() ? transfer_->text : kNone;
}

std::uint64_t WebRequest::downloadedBytes() const {
  return transfer_ ? transfer_->downloaded.load(std::memory_order_relaxed) : 0;
}

std::uint64_t WebRequest::resumedFrom() const {
  return transfer_ ? transfer_->appendAt.load(std::memory_order_acquire) : 0;
}

std::optional<std::uint64_t> WebRequest::contentLength() const {
  if (!transfer_) return std::nullopt;
  const auto length = transfer_->contentLength.load(std::memory_order_relaxed);
  // A negative stored length stands for unknown.
  if (length < 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

float WebRequest::downloadProgress() const {
  // Success counts as complete even when the length is unknown or zero, where the division below
  // could not say so.
  if (result() == WebResult::Success) return 1.0f;
  const auto length = contentLength();
  if (!length || *length == 0) return 0.0f;
  const double fraction = static_cast<double>(downloadedBytes()) / static_cast<double>(*length);
  // 750 of 3000 bytes gives 0.25; the clamp holds the value at 1 if more bytes arrive than were
  // announced.
  return static_cast<float>(std::clamp(fraction, 0.0, 1.0));
}

std::optional<std::string> WebRequest::ResponseHeader(const std::string& name) const {
  if (!transfer_) return std::nullopt;
  // Headers can be asked for before the transfer is done, so the done flag does not protect them
  // and the lock is needed.
  std::lock_guard lock(transfer_->headerMutex);
  std::optional<std::string> joined;
  for (const auto& [key, value] : transfer_->responseHeaders) {
    if (!HttpNamesEqual(key, name)) continue;
    if (joined)
      *joined += ", " + value;
    else
      joined = value;
  }
  // Values "a" and "b" give "a, b". A header present with an empty value gives an empty string, an
  // absent one nullopt.
  return joined;
}

// ---- WebClient ----

WebClient::WebClient(std::shared_ptr<detail::WebCore> transport) : core_(std::move(transport)) {
  if (!core_) throw std::invalid_argument("web client without a transport");
}

// Requests share ownership of the core, so they may outlive the client and still be read or
// aborted.
WebClient::~WebClient() {
  core_->Stop();
}

std::unique_ptr<WebRequest> WebClient::Get(std::string url) {
  return Create("GET", std::move(url));
}

std::unique_ptr<WebRequest> WebClient::Post(std::string url) {
  return Create("POST", std::move(url));
}

std::unique_ptr<WebRequest> WebClient::Create(std::string method, std::string url) {
  if (!IsHttpToken(method)) throw std::invalid_argument("not an HTTP method: \"" + method + "\"");
  // The constructor is private and open to WebClient as a friend, which std::make_unique could not
  // use.
  return std::unique_ptr<WebRequest>(new WebRequest(core_, std::move(method), std::move(url)));
}

std::uint64_t WebClient::connectionsOpened() const {
  return core_->connections();
}

}  // namespace zarnovel::platform
