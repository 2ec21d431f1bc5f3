// Web requests over libcurl's multi interface.
//
// Threads: the network thread owns the multi handle and every easy handle; it
// is the only one that calls into libcurl apart from curl_multi_wakeup. The
// main thread hands it transfers through a small command queue and reads
// progress from atomics. The result, error text and body are written once,
// under the transfer's mutex, before `done` is released; after that nobody
// writes them, so pollers read them without a lock.
//
// The body of a file download is written by a thread of its own, and shown to
// its observer (a digest, say) by another: the network thread copies each
// chunk into a ring (ChunkPipe) and goes back to the socket, so receiving the
// next bytes, writing the ones before them and hashing them all overlap. A
// transfer's end waits for its chunks to be written and observed before it is
// decided, so the outcome, the file and the observer are complete when `done`
// is released; a write or an observer that fails stops the transfer at its
// next chunk.
//
// The transfer's mutex also guards the target file. A chunk is written while
// holding it, and Abort() takes it to close and remove the file, so once
// Abort() returns no chunk can land on disk. The observer is called under a
// mutex of its own, which Abort() takes after the finish, so no chunk reaches
// an observer whose owner may be gone already either.

#include "platform/desktop/curl_web.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/chunk_pipe.hpp"
#include "platform/errors.hpp"
#include "platform/http_header.hpp"
#include "platform/web.hpp"
#include "platform/web_transport.hpp"

namespace zarnovel::platform {

namespace {

#ifdef CURL_WRITEFUNC_ERROR
constexpr std::size_t kWriteFailed = CURL_WRITEFUNC_ERROR;
#else
constexpr std::size_t kWriteFailed = 0;
#endif

// A failed file download keeps at most this much of the error answer's body.
constexpr std::size_t kErrorBodyLimit = std::size_t{1} << 20;

// Bodies received and not yet written to their files: a few milliseconds of
// the disk's work, to ride out a file thread that is scheduled late.
constexpr std::size_t kFileRing = std::size_t{2} << 20;

// How much of a body to file libcurl reads from the socket in one pass (its
// default is 16 KiB). Every pass is one hand-over into the ring, which may wake
// the file and observer threads: at 16 KiB, 64 of them per MiB. With 512 KiB a
// package of 64 × 4 MiB installs in about three quarters of the time, and the
// first megabytes of a connection no longer come at half the later rate. Only
// a running transfer holds the buffer (queued ones have no handle yet).
constexpr long kFileReadSize = 512L << 10;

// With write-behind, the disk is asked to start on a file each time this much
// more of it has been written: small enough that a file of a few megabytes is
// mostly on its way before it is complete, so its sync waits for its tail only.
constexpr std::uint64_t kWriteBehindStep = std::uint64_t{1} << 20;

// Redirects followed before the answer counts as broken; a CDN or host move
// needs one or two, a loop never ends.
constexpr long kRedirectLimit = 32;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("libcurl could not be initialised");
  });
}

}  // namespace

namespace detail {

// A transfer as the network thread runs it: the libcurl handles beside what
// every transport's transfer holds.
struct CurlTransfer final : WebTransfer {
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_mime* mime = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  CURLcode code = CURLE_OK;  // libcurl's result, once the network part ended
};

namespace {

bool WriteAll(int fd, const char* data, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Requires `mutex`. The first failure is the one reported.
void FailFileLocked(WebTransfer& t, std::string why, bool noSpace) {
  if (t.fileFailed.load(std::memory_order_relaxed)) return;
  t.fileFailure = std::move(why);
  t.fileNoSpace = noSpace;
  t.fileFailed.store(true, std::memory_order_release);
}

// The file thread's work on one chunk of a download's body.
void WriteChunk(WebTransfer& t, const char* data, std::size_t size) {
  std::lock_guard lock(t.mutex);
  if (t.finished || t.fileFailed.load(std::memory_order_relaxed)) return;
  std::string why;
  if (t.fd < 0 && !t.OpenFileLocked(why)) return FailFileLocked(t, std::move(why), false);
  int error = 0;
  if (!WriteAll(t.fd, data, size, error))
    return FailFileLocked(t, "cannot write " + t.file->string() + ": " + ErrnoText(error),
                          error == ENOSPC || error == EDQUOT);
  t.fileWritten += size;
  if (t.writeBehind && t.fileWritten - t.fileStarted >= kWriteBehindStep) {
    // Only starts the disk on what is written, without waiting for it; a
    // failure here leaves the work to the caller's sync.
    ::sync_file_range(t.fd, static_cast<off_t>(t.fileStarted),
                      static_cast<off_t>(t.fileWritten - t.fileStarted), SYNC_FILE_RANGE_WRITE);
    t.fileStarted = t.fileWritten;
  }
}

// The observer thread's work on one chunk.
void ObserveChunk(WebTransfer& t, const char* data, std::size_t size) {
  std::lock_guard lock(t.observerMutex);
  if (t.done.load(std::memory_order_acquire) || t.fileFailed.load(std::memory_order_relaxed))
    return;
  try {
    t.onChunk(data, size);
  } catch (...) {
    const std::string why = "chunk observer failed: " + InnermostMessage(std::current_exception());
    std::lock_guard file(t.mutex);
    FailFileLocked(t, why, false);
  }
}

// The answer's "Content-Range: bytes FIRST-LAST/LENGTH", when it has one.
std::optional<std::string> ContentRange(const WebTransfer& t) {
  std::lock_guard lock(t.headerMutex);
  for (const auto& [name, value] : t.responseHeaders)
    if (HttpNamesEqual(name, "Content-Range")) return value;
  return std::nullopt;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<CurlTransfer*>(user);
  const std::size_t length = size * count;
  if (t.done.load(std::memory_order_acquire)) return kWriteFailed;  // aborted
  if (!t.bodyDecided) {
    t.bodyDecided = true;
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    // An error answer's body is a message for text(), not the file asked for.
    t.bodyToFile = t.file.has_value() && code < 400;
    if (t.bodyToFile && t.resumeFrom > 0) {
      // A range answer, also from a server that labels it 200 (some small
      // servers do); a 200 without a range is the whole body.
      const auto range = ContentRange(t);
      if (code == 206 || range) {
        if (!range || !range->starts_with("bytes " + std::to_string(t.resumeFrom) + "-")) {
          t.failure = "the server answered a range other than the one asked for";
          return kWriteFailed;
        }
        t.appendAt.store(t.resumeFrom, std::memory_order_release);
      }
    }
  }
  // A resumed body counts after the part the file holds already.
  const std::uint64_t before =
      t.downloaded.load(std::memory_order_relaxed) + t.appendAt.load(std::memory_order_relaxed);
  if (t.maxBytes && length > *t.maxBytes - std::min(before, *t.maxBytes)) {
    t.failure = "body larger than " + std::to_string(*t.maxBytes) + " bytes";
    return kWriteFailed;
  }
  if (!t.bodyToFile) {
    if (!t.file)
      t.body.append(data, length);
    else if (t.body.size() < kErrorBodyLimit)
      t.body.append(data, std::min(length, kErrorBodyLimit - t.body.size()));
  } else {
    // The file thread's reason is taken up when the transfer ends.
    if (t.fileFailed.load(std::memory_order_acquire)) return kWriteFailed;
    if (!t.fileSink) {
      ChunkPipe::Handler observe;
      if (t.onChunk)
        observe = [self = t.self](const char* d, std::size_t n) {
          if (auto transfer = self.lock()) ObserveChunk(*transfer, d, n);
        };
      t.fileSink = std::make_shared<ChunkPipe::Sink>(
          std::vector<ChunkPipe::Handler>{[self = t.self](const char* d, std::size_t n) {
                                            if (auto transfer = self.lock())
                                              WriteChunk(*transfer, d, n);
                                          },
                                          std::move(observe)});
    }
    if (!t.files->Push(t.fileSink, data, length)) {
      t.failure = "cannot write " + t.file->string() + ": the web client shut down";
      return kWriteFailed;
    }
  }
  t.downloaded.fetch_add(length, std::memory_order_relaxed);
  return length;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<CurlTransfer*>(user);
  const std::size_t length = size * count;
  HeaderLine line = ParseHeaderLine(std::string_view(data, length));
  if (line.kind == HeaderLine::Kind::Status) {
    // A new answer begins (a 100 Continue or a followed redirect comes before the real one).
    t.statusLine = std::move(line.value);
    std::lock_guard lock(t.headerMutex);
    t.responseHeaders.clear();
  } else if (line.kind == HeaderLine::Kind::End) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    t.responseCode.store(code, std::memory_order_relaxed);
    curl_off_t declared = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    t.contentLength.store(declared, std::memory_order_relaxed);
  } else if (line.kind == HeaderLine::Kind::Field) {
    std::lock_guard lock(t.headerMutex);
    t.responseHeaders.emplace_back(std::move(line.name), std::move(line.value));
  }
  return length;
}

}  // namespace

class CurlCore final : public WebCore {
 public:
  CurlCore() {
    InitCurlOnce();
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("libcurl multi handle could not be created");
    thread_ = std::thread([this] { Run(); });
  }

  ~CurlCore() override {
    Stop();
    curl_multi_cleanup(multi_);
  }

  CurlCore(const CurlCore&) = delete;
  CurlCore& operator=(const CurlCore&) = delete;

  std::shared_ptr<WebTransfer> NewTransfer() override { return std::make_shared<CurlTransfer>(); }

  // Every transfer started here was made by NewTransfer(); the one it waits for
  // may be any request's (one aborted before it was sent, say).
  void Start(std::shared_ptr<WebTransfer> transfer, std::shared_ptr<WebTransfer> after) override {
    Post(true, std::static_pointer_cast<CurlTransfer>(std::move(transfer)), std::move(after));
  }
  void Cancel(std::shared_ptr<WebTransfer> transfer) override {
    Post(false, std::static_pointer_cast<CurlTransfer>(std::move(transfer)));
  }

  void Stop() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    files_.Stop();
  }

  std::uint64_t connections() const override {
    return connections_.load(std::memory_order_relaxed);
  }

 private:
  struct Command {
    bool start;
    std::shared_ptr<CurlTransfer> transfer;
    std::shared_ptr<WebTransfer> after;  // start only once this one succeeded
  };

  // A transfer waiting for the one it was queued behind.
  struct Queued {
    std::shared_ptr<CurlTransfer> transfer;
    std::shared_ptr<WebTransfer> after;
  };

  void Post(bool start, std::shared_ptr<CurlTransfer> transfer,
            std::shared_ptr<WebTransfer> after = {}) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        commands_.push_back({start, std::move(transfer), std::move(after)});
        curl_multi_wakeup(multi_);
        return;
      }
    }
    if (start) transfer->Finish(WebResult::ConnectionError, kShutdownText, {});
  }

  void Run() {
    for (;;) {
      std::deque<Command> batch;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        batch.swap(commands_);
      }
      for (auto& command : batch) {
        if (!command.start)
          Drop(*command.transfer);
        else if (command.after)
          queued_.push_back({std::move(command.transfer), std::move(command.after)});
        else
          Begin(std::move(command.transfer));
      }
      StartQueued();
      // The connection of a transfer that just ended is back in the pool, so
      // one queued behind it goes out on it now rather than after the next wait.
      // A small answer on loopback can arrive whole inside that same perform:
      // its end is read before waiting, or the transfer queued behind it would
      // wait for the next command to wake the thread.
      bool started = false;
      do {
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        bool ended = false;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
          if (message->msg != CURLMSG_DONE) continue;
          const auto found = active_.find(message->easy_handle);
          if (found == active_.end()) continue;
          auto transfer = found->second;
          Complete(transfer, message->data.result);
          Drop(*transfer);
          ended = true;
        }
        started = ended && StartQueued();
      } while (started);
      FinishReceived(false);
      // A body still being written is looked at again shortly.
      curl_multi_poll(multi_, nullptr, 0, finishing_.empty() ? 1000 : 1, nullptr);
    }
    // Shutting down: nothing waits for the network any more. What arrived whole
    // is still decided, once its file is written.
    FinishReceived(true);
    for (auto& [easy, transfer] : active_) {
      transfer->Finish(WebResult::ConnectionError, kShutdownText, {});
      Release(*transfer);
    }
    active_.clear();
    for (auto& q : queued_) q.transfer->Finish(WebResult::ConnectionError, kShutdownText, {});
    queued_.clear();
    std::deque<Command> rest;
    {
      std::lock_guard lock(mutex_);
      rest.swap(commands_);
    }
    for (auto& command : rest)
      if (command.start) command.transfer->Finish(WebResult::ConnectionError, kShutdownText, {});
  }

  // Starts (or gives up on) every queued transfer whose predecessor has ended;
  // true when one was started. A chain resolves in one pass, since a transfer is
  // always queued after the one it follows.
  bool StartQueued() {
    bool started = false;
    for (auto it = queued_.begin(); it != queued_.end();) {
      const WebTransfer& after = *it->after;
      const bool ended = after.done.load(std::memory_order_acquire);
      if (!ended && !after.received) {
        ++it;
        continue;
      }
      auto transfer = std::move(it->transfer);
      auto previous = std::move(it->after);
      const bool go = ended ? after.result == WebResult::Success : true;
      it = queued_.erase(it);
      if (go) {
        started = !transfer->done.load(std::memory_order_acquire) || started;
        transfer->startedAfter = std::move(previous);
        Begin(std::move(transfer));
      } else {
        transfer->Finish(WebResult::ConnectionError, kNotSentText, {});
      }
    }
    return started;
  }

  void Begin(std::shared_ptr<CurlTransfer> transfer) {
    CurlTransfer& t = *transfer;
    if (t.done.load(std::memory_order_acquire)) return;  // aborted before it started
    t.easy = curl_easy_init();
    if (!t.easy) {
      t.Finish(WebResult::ConnectionError, "libcurl could not create a transfer", {});
      return;
    }
    CURL* e = t.easy;
    t.files = &files_;
    curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    // file:// serves reads from the app's own streaming assets folder; a server
    // may move an address elsewhere on the web, never onto the device's files.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kRedirectLimit);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (t.file) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kFileReadSize);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    if (t.timeout > 0) {
      const double ms =
          std::min(t.timeout * 1000.0, static_cast<double>(std::numeric_limits<long>::max()));
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, std::lround(ms)));
    }

    const bool isPost = t.method == "POST";
    bool hasBody = false;
    if (t.multipart) {
      t.mime = curl_mime_init(e);
      for (const auto& part : *t.multipart) {
        curl_mimepart* p = curl_mime_addpart(t.mime);
        curl_mime_name(p, part.name.c_str());
        curl_mime_data(p, part.data.data(), part.data.size());
        if (!part.fileName.empty()) curl_mime_filename(p, part.fileName.c_str());
        if (!part.contentType.empty()) curl_mime_type(p, part.contentType.c_str());
      }
      curl_easy_setopt(e, CURLOPT_MIMEPOST, t.mime);
      hasBody = true;
    } else if (t.rawBody || isPost) {
      // A bare POST sends an empty body rather than waiting for one.
      const char* raw = t.rawBody ? t.rawBody->data() : "";
      const auto size = static_cast<curl_off_t>(t.rawBody ? t.rawBody->size() : 0);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, raw);
      hasBody = true;
    } else if (t.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (t.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    }
    // A body makes libcurl speak POST; any other verb is named explicitly.
    if (!isPost && (hasBody || (t.method != "GET" && t.method != "HEAD")))
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());

    auto has = [&](std::string_view name) {
      return std::any_of(t.headers.begin(), t.headers.end(),
                         [&](const auto& h) { return HttpNamesEqual(h.first, name); });
    };
    auto add = [&](const std::string& line) {
      if (curl_slist* next = curl_slist_append(t.headerList, line.c_str())) t.headerList = next;
    };
    for (const auto& [name, value] : t.headers)
      add(value.empty() ? name + ";" : name + ": " + value);  // "Name;" sends an empty value
    if (hasBody && !t.multipart && !has("Content-Type"))
      // Without this libcurl would label a raw body as a form.
      add(t.rawContentType.empty() ? "Content-Type:" : "Content-Type: " + t.rawContentType);
    if (hasBody && !has("Expect")) add("Expect:");  // no wait for "100 Continue"
    if (t.file && t.resumeFrom > 0 && !has("Range"))
      add("Range: bytes=" + std::to_string(t.resumeFrom) + "-");
    if (t.headerList) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);

    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
      t.Finish(WebResult::ConnectionError, "libcurl could not start the transfer", {});
      Release(t);
      return;
    }
    active_.emplace(e, std::move(transfer));
  }

  void Complete(const std::shared_ptr<CurlTransfer>& transfer, CURLcode code) {
    CurlTransfer& t = *transfer;
    long http = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &http);
    t.responseCode.store(http, std::memory_order_relaxed);
    long opened = 0;
    if (curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK && opened > 0)
      connections_.fetch_add(static_cast<std::uint64_t>(opened), std::memory_order_relaxed);
    t.http = http;
    t.code = code;
    // A body that arrived whole but is still on its way to the file is
    // decided once it is written; the connection goes on meanwhile, so the
    // file's creation and its last bytes do not hold up the next transfer.
    // Transfers queued one behind the other still end in their order: one
    // whose predecessor waits for its file waits too.
    const bool arrived = t.failure.empty() && code == CURLE_OK && http < 300;
    const bool writing = t.fileSink && !ChunkPipe::Drained(*t.fileSink);
    if (writing || !Decidable(t)) {
      t.received = arrived;
      finishing_.push_back(transfer);
      return;
    }
    Decide(t);
  }

  // Its body is on disk (or it was ended from outside), and the transfer it
  // was queued behind has ended.
  static bool Decidable(const CurlTransfer& t) {
    const bool ended = t.done.load(std::memory_order_acquire);
    if (!ended && t.fileSink && !ChunkPipe::Drained(*t.fileSink)) return false;
    return !t.startedAfter || t.startedAfter->done.load(std::memory_order_acquire);
  }

  // The outcome of a transfer whose network part has ended. Everything
  // received has reached the file (or failed to) before it is decided; a
  // reason of the file thread comes first.
  void Decide(CurlTransfer& t) {
    const long http = t.http;
    const CURLcode code = t.code;
    if (t.fileSink) {
      files_.Drain(*t.fileSink);
      std::lock_guard lock(t.mutex);
      if (t.failure.empty() && t.fileFailed.load(std::memory_order_relaxed)) {
        t.failure = t.fileFailure;
        t.noSpace = t.fileNoSpace;
      } else if (t.failure.empty() && !ChunkPipe::Drained(*t.fileSink)) {
        t.failure = "cannot write " + t.file->string() + ": the web client shut down";
      }
    }

    WebResult outcome = WebResult::Success;
    std::string why;
    if (!t.failure.empty()) {
      outcome = WebResult::DataProcessingError;
      why = t.failure;
      t.body.clear();  // never half a document
    } else if (code != CURLE_OK) {
      why = t.errorBuffer[0] != '\0' ? t.errorBuffer : curl_easy_strerror(code);
      outcome = FailureKind(code, http);
    } else if (http >= 300) {
      // A 3xx that was not followed (no Location, 304, ...) is not the document asked for.
      outcome = WebResult::ProtocolError;
      why = t.statusLine.empty() ? "HTTP " + std::to_string(http) : t.statusLine;
    }
    t.Finish(outcome, std::move(why), std::move(t.body));
    // A chain of queued transfers is not kept alive by its newest one.
    t.startedAfter.reset();
  }

  // Decides the received transfers whose body is now on disk (all of them,
  // waiting, when `wait`). One whose write failed after the next transfer had
  // started takes that one down with it, as if it had never been sent.
  void FinishReceived(bool wait) {
    // In the order they ended, so a predecessor is decided before the one behind it.
    for (auto it = finishing_.begin(); it != finishing_.end();) {
      if (!wait && !Decidable(**it)) {
        ++it;
        continue;
      }
      auto transfer = std::move(*it);
      it = finishing_.erase(it);
      Decide(*transfer);
      if (transfer->result != WebResult::Success) CancelFollowers(transfer);
    }
  }

  // A follower that runs is stopped here; one queued behind it is then never
  // sent (StartQueued sees its predecessor failed); one already received is
  // decided as failed, and takes its own followers down in turn.
  void CancelFollowers(const std::shared_ptr<CurlTransfer>& failed) {
    for (auto it = active_.begin(); it != active_.end();) {
      auto follower = it->second;
      ++it;  // Drop erases only the follower's own entry
      if (follower->startedAfter != failed) continue;
      follower->Finish(WebResult::ConnectionError, kNotSentText, {});
      Drop(*follower);
    }
    for (auto& f : finishing_)
      if (f->startedAfter == failed) f->Finish(WebResult::ConnectionError, kNotSentText, {});
  }

  static WebResult FailureKind(CURLcode code, long http) {
    switch (code) {
      case CURLE_WRITE_ERROR:
      case CURLE_BAD_CONTENT_ENCODING:
      case CURLE_OUT_OF_MEMORY:
      // An address the device cannot even form never reached a server: a fault
      // here, not a lost connection.
      case CURLE_URL_MALFORMAT:
        return WebResult::DataProcessingError;
      // The server answered, but with a redirect loop or one to a refused scheme.
      case CURLE_TOO_MANY_REDIRECTS:
      case CURLE_UNSUPPORTED_PROTOCOL:
        return http > 0 ? WebResult::ProtocolError : WebResult::ConnectionError;
      default:
        return WebResult::ConnectionError;
    }
  }

  // Forgets an active transfer. The caller holds a reference, so `t` outlives the erase.
  void Drop(CurlTransfer& t) {
    if (!t.easy) return;
    CURL* easy = t.easy;
    Release(t);
    active_.erase(easy);
  }

  // Takes a transfer off the multi handle and frees its libcurl parts.
  void Release(CurlTransfer& t) {
    if (!t.easy) return;
    curl_multi_remove_handle(multi_, t.easy);
    curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    curl_mime_free(t.mime);
    t.mime = nullptr;
    curl_slist_free_all(t.headerList);
    t.headerList = nullptr;
  }

  CURLM* multi_ = nullptr;
  // Two stages side by side: the write to the file and the observer.
  ChunkPipe files_{kFileRing, 2};
  std::thread thread_;
  std::mutex mutex_;
  std::deque<Command> commands_;                                     // guarded by mutex_
  bool stopping_ = false;                                            // guarded by mutex_
  std::unordered_map<CURL*, std::shared_ptr<CurlTransfer>> active_;  // network thread only
  std::vector<Queued> queued_;                                       // network thread only
  std::vector<std::shared_ptr<CurlTransfer>> finishing_;             // network thread only
  std::atomic<std::uint64_t> connections_{0};
};

}  // namespace detail

std::shared_ptr<detail::WebCore> MakeCurlTransport() {
  return std::make_shared<detail::CurlCore>();
}

std::unique_ptr<WebClient> MakeCurlWebClient() {
  return std::make_unique<WebClient>(MakeCurlTransport());
}

}  // namespace zarnovel::platform
