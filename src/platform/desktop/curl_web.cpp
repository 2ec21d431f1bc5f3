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

constexpr const char* kAbortedText = "Request aborted";
constexpr const char* kShutdownText = "Request aborted: the web client shut down";
constexpr const char* kNotSentText = "Request not sent: the request it was queued behind failed";

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("libcurl could not be initialised");
  });
}

}  // namespace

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

struct WebTransfer {
  // Fixed before the network thread sees the transfer.
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  double timeout = 0;
  std::optional<std::string> rawBody;
  std::string rawContentType;
  std::optional<std::vector<MultipartPart>> multipart;
  std::optional<std::filesystem::path> file;
  std::function<void(const char*, std::size_t)> onChunk;
  std::optional<std::uint64_t> maxBytes;
  bool writeBehind = false;
  std::weak_ptr<WebTransfer> self;

  // Network thread only.
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  curl_mime* mime = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::string body;
  std::string statusLine;
  bool bodyDecided = false;
  bool bodyToFile = false;
  std::string failure;                        // why the body could not be stored
  bool noSpace = false;                       // ... because the disk (or the quota) is full
  ChunkPipe* files = nullptr;                 // the client's file thread
  std::shared_ptr<ChunkPipe::Sink> fileSink;  // the body's chunks on their way to the file
  // The whole body arrived and its end waits for the file thread; the next
  // transfer on the connection may start meanwhile.
  bool received = false;
  long http = 0;                              // the answer's status, once the network part ended
  CURLcode code = CURLE_OK;                   // ... and libcurl's result
  std::shared_ptr<WebTransfer> startedAfter;  // the transfer this one was queued behind

  // Guarded by `mutex`: the target file and the one-time finish.
  std::mutex mutex;
  int fd = -1;
  bool fileIsRegular = false;
  bool finished = false;
  std::string fileFailure;              // why the file thread could not store a chunk
  bool fileNoSpace = false;             // ... because the disk (or the quota) is full
  std::atomic<bool> fileFailed{false};  // set with fileFailure; read without the lock
  std::uint64_t fileWritten = 0;        // bytes written to the file
  std::uint64_t fileStarted = 0;        // ... of which the disk was asked to start on

  // Held while the observer sees a chunk; once `done` is set it is not called again.
  std::mutex observerMutex;

  // Read by pollers.
  std::atomic<bool> done{false};
  // Wakes a thread waiting for `done` (WaitDone).
  std::mutex doneMutex;
  std::condition_variable_any doneChanged;
  std::atomic<bool> outOfSpace{false};
  std::atomic<std::uint64_t> downloaded{0};
  std::atomic<std::int64_t> contentLength{-1};
  std::atomic<long> responseCode{0};
  mutable std::mutex headerMutex;
  std::vector<std::pair<std::string, std::string>> responseHeaders;

  // Written once under `mutex` before `done` is released.
  WebResult result = WebResult::InProgress;
  std::string error;
  std::string text;

  // Requires `mutex`.
  bool OpenFileLocked(std::string& why) {
    fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      why = "cannot create " + file->string() + ": " + ErrnoText(errno);
      return false;
    }
    struct stat info {};
    // Only a regular file we opened is ever removed (never a device or a fifo).
    fileIsRegular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    return true;
  }

  // Requires `mutex`.
  void CloseFileLocked(bool keep) {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
    if (!keep && fileIsRegular) ::unlink(file->c_str());
  }

  // The first call decides the outcome; later calls (a late completion after an
  // abort, say) change nothing and return false.
  bool Finish(WebResult outcome, std::string why, std::string bodyText) {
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
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0) {
          noSpace = errno == ENOSPC || errno == EDQUOT;
          why = "cannot write " + file->string() + ": " + ErrnoText(errno);
          outcome = WebResult::DataProcessingError;
          if (fileIsRegular) ::unlink(file->c_str());
        }
      } else {
        CloseFileLocked(false);
      }
    }
    result = outcome;
    outOfSpace.store(outcome == WebResult::DataProcessingError && noSpace,
                     std::memory_order_relaxed);
    error = std::move(why);
    text = std::move(bodyText);
    done.store(true, std::memory_order_release);
    { std::lock_guard wake(doneMutex); }
    doneChanged.notify_all();
    return true;
  }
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

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<WebTransfer*>(user);
  const std::size_t length = size * count;
  if (t.done.load(std::memory_order_acquire)) return kWriteFailed;  // aborted
  if (!t.bodyDecided) {
    t.bodyDecided = true;
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    // An error answer's body is a message for text(), not the file asked for.
    t.bodyToFile = t.file.has_value() && code < 400;
  }
  const std::uint64_t before = t.downloaded.load(std::memory_order_relaxed);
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
  auto& t = *static_cast<WebTransfer*>(user);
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

class WebCore {
 public:
  WebCore() {
    InitCurlOnce();
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("libcurl multi handle could not be created");
    thread_ = std::thread([this] { Run(); });
  }

  ~WebCore() {
    Stop();
    curl_multi_cleanup(multi_);
  }

  WebCore(const WebCore&) = delete;
  WebCore& operator=(const WebCore&) = delete;

  void Start(std::shared_ptr<WebTransfer> transfer, std::shared_ptr<WebTransfer> after = {}) {
    Post(true, std::move(transfer), std::move(after));
  }
  void Cancel(std::shared_ptr<WebTransfer> transfer) { Post(false, std::move(transfer)); }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    files_.Stop();
  }

  std::uint64_t connections() const { return connections_.load(std::memory_order_relaxed); }

 private:
  struct Command {
    bool start;
    std::shared_ptr<WebTransfer> transfer;
    std::shared_ptr<WebTransfer> after;  // start only once this one succeeded
  };

  // A transfer waiting for the one it was queued behind.
  struct Queued {
    std::shared_ptr<WebTransfer> transfer;
    std::shared_ptr<WebTransfer> after;
  };

  void Post(bool start, std::shared_ptr<WebTransfer> transfer,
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

  void Begin(std::shared_ptr<WebTransfer> transfer) {
    WebTransfer& t = *transfer;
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
                         [&](const auto& h) { return EqualsIgnoreCase(h.first, name); });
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
    if (t.headerList) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);

    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
      t.Finish(WebResult::ConnectionError, "libcurl could not start the transfer", {});
      Release(t);
      return;
    }
    active_.emplace(e, std::move(transfer));
  }

  void Complete(const std::shared_ptr<WebTransfer>& transfer, CURLcode code) {
    WebTransfer& t = *transfer;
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
  static bool Decidable(const WebTransfer& t) {
    const bool ended = t.done.load(std::memory_order_acquire);
    if (!ended && t.fileSink && !ChunkPipe::Drained(*t.fileSink)) return false;
    return !t.startedAfter || t.startedAfter->done.load(std::memory_order_acquire);
  }

  // The outcome of a transfer whose network part has ended. Everything
  // received has reached the file (or failed to) before it is decided; a
  // reason of the file thread comes first.
  void Decide(WebTransfer& t) {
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
  void CancelFollowers(const std::shared_ptr<WebTransfer>& failed) {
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
  void Drop(WebTransfer& t) {
    if (!t.easy) return;
    CURL* easy = t.easy;
    Release(t);
    active_.erase(easy);
  }

  // Takes a transfer off the multi handle and frees its libcurl parts.
  void Release(WebTransfer& t) {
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
  std::deque<Command> commands_;                                    // guarded by mutex_
  bool stopping_ = false;                                           // guarded by mutex_
  std::unordered_map<CURL*, std::shared_ptr<WebTransfer>> active_;  // network thread only
  std::vector<Queued> queued_;                                      // network thread only
  std::vector<std::shared_ptr<WebTransfer>> finishing_;             // network thread only
  std::atomic<std::uint64_t> connections_{0};
};

}  // namespace detail

// ---- WebRequest ----

WebRequest::WebRequest(std::shared_ptr<detail::WebCore> core, std::string method, std::string url)
    : core_(std::move(core)), method_(std::move(method)), url_(std::move(url)) {}

WebRequest::~WebRequest() {
  Abort();
}

void WebRequest::RequireNotSent() const {
  if (transfer_) throw std::logic_error("web request already sent: " + url_);
}

void WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
  RequireNotSent();
  if (!IsToken(name)) throw std::invalid_argument("not a header name: \"" + name + "\"");
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw std::invalid_argument("header value of " + name + " holds a line break or NUL");
  const std::string trimmed(TrimHttpBlanks(value));
  for (auto& header : headers_) {
    if (EqualsIgnoreCase(header.first, name)) {
      header.second = trimmed;
      return;
    }
  }
  headers_.emplace_back(name, trimmed);
}

std::optional<std::string> WebRequest::RequestHeader(const std::string& name) const {
  for (const auto& header : headers_)
    if (EqualsIgnoreCase(header.first, name)) return header.second;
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

void WebRequest::DownloadToFile(std::filesystem::path file,
                                std::function<void(const char*, std::size_t)> onChunk) {
  RequireNotSent();
  file_ = std::move(file);
  onChunk_ = std::move(onChunk);
}

std::shared_ptr<detail::WebTransfer> WebRequest::MakeTransfer() {
  auto t = std::make_shared<detail::WebTransfer>();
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
  return t;
}

void WebRequest::Send() {
  if (transfer_) return;
  transfer_ = MakeTransfer();
  core_->Start(transfer_);
}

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
    transfer_ = std::make_shared<detail::WebTransfer>();
    transfer_->Finish(WebResult::ConnectionError, kAbortedText, {});
    return;
  }
  if (transfer_->Finish(WebResult::ConnectionError, kAbortedText, {})) {
    // A chunk the observer is looking at right now is the last one it sees.
    { std::lock_guard wait(transfer_->observerMutex); }
    core_->Cancel(transfer_);
  }
}

bool WebRequest::outOfSpace() const {
  return IsDone() && transfer_->outOfSpace.load(std::memory_order_relaxed);
}

bool WebRequest::IsDone() const {
  return transfer_ && transfer_->done.load(std::memory_order_acquire);
}

bool WebRequest::WaitDone(std::stop_token stop) const {
  if (!transfer_) throw std::logic_error("waiting for a request never sent: " + url_);
  detail::WebTransfer& t = *transfer_;
  std::unique_lock lock(t.doneMutex);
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
  static const std::string kNone;
  return IsDone() ? transfer_->text : kNone;
}

std::uint64_t WebRequest::downloadedBytes() const {
  return transfer_ ? transfer_->downloaded.load(std::memory_order_relaxed) : 0;
}

std::optional<std::uint64_t> WebRequest::contentLength() const {
  if (!transfer_) return std::nullopt;
  const auto length = transfer_->contentLength.load(std::memory_order_relaxed);
  if (length < 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

float WebRequest::downloadProgress() const {
  if (result() == WebResult::Success) return 1.0f;
  const auto length = contentLength();
  if (!length || *length == 0) return 0.0f;
  const double fraction = static_cast<double>(downloadedBytes()) / static_cast<double>(*length);
  return static_cast<float>(std::clamp(fraction, 0.0, 1.0));
}

std::optional<std::string> WebRequest::ResponseHeader(const std::string& name) const {
  if (!transfer_) return std::nullopt;
  std::lock_guard lock(transfer_->headerMutex);
  std::optional<std::string> joined;
  for (const auto& [key, value] : transfer_->responseHeaders) {
    if (!EqualsIgnoreCase(key, name)) continue;
    if (joined)
      *joined += ", " + value;
    else
      joined = value;
  }
  return joined;
}

// ---- WebClient ----

WebClient::WebClient() : core_(std::make_shared<detail::WebCore>()) {}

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
  if (!IsToken(method)) throw std::invalid_argument("not an HTTP method: \"" + method + "\"");
  return std::unique_ptr<WebRequest>(new WebRequest(core_, std::move(method), std::move(url)));
}

std::uint64_t WebClient::connectionsOpened() const {
  return core_->connections();
}

}  // namespace zarnovel::platform
