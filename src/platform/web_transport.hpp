#pragma once
// What a WebRequest hands to the transport that carries it, and what the
// transport must offer. The request's side (building a transfer, reading its
// outcome) is the same for every transport; the network side (the desktop's
// libcurl thread) is a backend of its own and fills in a transfer as it runs.
//
// A transfer's result, error text and body are written once, under `mutex`, by
// Finish(), before `done` is released; after that nobody writes them, so
// pollers read them without a lock.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/chunk_pipe.hpp"
#include "platform/web.hpp"

namespace zarnovel::platform::detail {

inline constexpr const char* kAbortedText = "Request aborted";
inline constexpr const char* kShutdownText = "Request aborted: the web client shut down";
inline constexpr const char* kNotSentText =
    "Request not sent: the request it was queued behind failed";

struct WebTransfer {
  virtual ~WebTransfer() = default;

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
  bool keepPartial = false;      // a connection failure leaves the partial file
  std::uint64_t resumeFrom = 0;  // the file holds this much of the body already
  std::weak_ptr<WebTransfer> self;

  // Network thread only.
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
  // Set by the network thread before the body's first byte reaches the file
  // thread: where in the file the body goes (resumeFrom, or 0 for the whole).
  std::atomic<std::uint64_t> appendAt{0};
  std::atomic<std::int64_t> contentLength{-1};
  std::atomic<long> responseCode{0};
  mutable std::mutex headerMutex;
  std::vector<std::pair<std::string, std::string>> responseHeaders;

  // Written once under `mutex` before `done` is released.
  WebResult result = WebResult::InProgress;
  std::string error;
  std::string text;

  // Requires `mutex`.
  bool OpenFileLocked(std::string& why);
  // Requires `mutex`.
  void CloseFileLocked(bool keep);
  // The first call decides the outcome; later calls (a late completion after an
  // abort, say) change nothing and return false.
  bool Finish(WebResult outcome, std::string why, std::string bodyText);
};

// The transport behind a WebClient: it runs the transfers it makes, in the
// background, and finishes each exactly once (Finish) however it ends.
class WebCore {
 public:
  virtual ~WebCore() = default;
  // A transfer of this transport's own kind, to be filled in and started.
  virtual std::shared_ptr<WebTransfer> NewTransfer() = 0;
  // Runs the transfer; with `after`, only once that one succeeded.
  virtual void Start(std::shared_ptr<WebTransfer> transfer,
                     std::shared_ptr<WebTransfer> after = {}) = 0;
  // Stops a transfer already finished as aborted and releases what it holds.
  virtual void Cancel(std::shared_ptr<WebTransfer> transfer) = 0;
  // Ends every transfer still running (aborted) and the transport's threads.
  virtual void Stop() = 0;
  // Connections opened so far (a reused connection is not counted again).
  virtual std::uint64_t connections() const = 0;
};

std::string ErrnoText(int error);

}  // namespace zarnovel::platform::detail
