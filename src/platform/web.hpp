#pragma once
// Web requests.
//
// A WebClient owns one transport that runs every transfer of the process; the
// desktop's (platform/desktop/curl_web.hpp) is one network thread over a single
// libcurl multi handle, so connections (and the DNS cache) to one server are
// reused across requests. The main thread never blocks on the
// network: it builds a WebRequest, calls Send(), and then polls IsDone() once a
// frame (`co_await *request;` in a Routine does exactly that). Everything a
// poller reads is either an atomic or published before the done flag.
//
// Outcomes:
//   Success              the transfer completed and the answer's status is below 400
//   ConnectionError      no answer or a broken one: refused, unknown host, time-out,
//                        connection dropped mid-body, aborted
//   ProtocolError        the server answered with status >= 400 (body kept in text())
//   ProtocolError        also: a 3xx that could not be followed (no Location, a
//                        redirect loop, a redirect to anything but http/https)
//   DataProcessingError  the body could not be stored (file cannot be created or
//                        written, disk full), it passed SetMaxBytes, the chunk
//                        observer failed, or the address could not be parsed
//
// Redirects are followed (at most 32, to http and https only); responseCode(),
// the headers and the body are those of the final answer.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarnovel::platform {

enum class WebResult { InProgress, Success, ConnectionError, ProtocolError, DataProcessingError };
// "InProgress", "Success", "ConnectionError", "ProtocolError", "DataProcessingError".
std::string_view WebResultName(WebResult result);

struct MultipartPart {
  std::string name;
  std::string data;
  std::string fileName;     // empty: a plain form field
  std::string contentType;  // empty: none sent
};

namespace detail {
class WebCore;
struct WebTransfer;
}  // namespace detail

class WebClient;

// One HTTP exchange. Made by WebClient; destroying it aborts the transfer.
// Setters are for before Send(); after it they throw std::logic_error.
class WebRequest {
 public:
  ~WebRequest();
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

  const std::string& url() const { return url_; }
  const std::string& method() const { return method_; }

  // Replaces a header of the same name (names compare case-insensitively).
  // Throws std::invalid_argument for a name that is not an HTTP token or a value
  // with a line break or NUL, so no caller can smuggle extra header lines.
  void SetRequestHeader(const std::string& name, const std::string& value);
  std::optional<std::string> RequestHeader(const std::string& name) const;

  // Limit for the whole transfer in seconds; 0 (the default) means none.
  void SetTimeout(double seconds);
  double timeout() const { return timeout_; }

  // A bound on the body (in memory or to a file): once more bytes arrive the
  // transfer ends with DataProcessingError. Without a call there is none.
  void SetMaxBytes(std::uint64_t bytes);

  // A raw body. `contentType` becomes the Content-Type header unless one was set.
  void SetUploadRaw(std::string body, std::string contentType);
  // A multipart/form-data body (replaces a raw one, and the other way round).
  void SetMultipart(std::vector<MultipartPart> parts);

  // Streams the body to `file` instead of memory. The client writes it on a
  // thread of its own while the next bytes arrive. `onChunk` (optional) sees
  // every chunk in order, on another thread of the client, while it is being
  // written (to hash while downloading); it is never called once Abort() has
  // returned, and it must not call back into this request (Abort() waits for a
  // chunk in progress). When the request is done, every chunk has been written
  // and observed. A transfer that does not end in Success removes the partial
  // file. An answer with status >= 400 does not touch the file: its body goes
  // to text().
  void DownloadToFile(std::filesystem::path file,
                      std::function<void(const char* data, std::size_t size)> onChunk = {});

  // For a caller that syncs the file once it is complete: the disk is asked
  // to start writing it as it is written (without waiting for it), so that the
  // sync finds little left. Only with DownloadToFile.
  void WriteBehind();
  // A download that the connection cuts off (or that is aborted) leaves what
  // arrived in the file, for a later ResumeFrom; any other failure still
  // removes it. Only with DownloadToFile.
  void KeepPartialFile();
  // The file holds the body's first `offset` bytes already: the server is asked
  // for the rest (a range request). An answer of 206 from exactly there is
  // written after those bytes; a plain 200 is the whole body, which replaces
  // the file; a range from anywhere else is a DataProcessingError that leaves
  // the file as it was. A range labelled 200 (some small servers send one)
  // counts as a range. The observer of
  // DownloadToFile sees only the bytes that arrive, and resumedFrom() says
  // which of the two it was. Only with DownloadToFile.
  void ResumeFrom(std::uint64_t offset);
  // Starts the transfer; returns at once. A second call does nothing.
  void Send();
  // Starts the transfer on the network thread the moment `previous` (sent by the
  // same client) ends in Success, without waiting for anyone to poll it, so
  // downloads queued one behind the other run back to back on one connection.
  // The time-out counts from that start. If `previous` ends any other way, this
  // request is never sent and ends with ConnectionError. (`previous` counts as
  // ended once its whole body has arrived, while its last bytes are still
  // being written: should writing them fail, this request, already under way,
  // ends with ConnectionError too, and its partial file is removed.) Throws std::logic_error
  // when `previous` was never sent and std::invalid_argument when it belongs to
  // another client; a second call (or one after Send) does nothing.
  void SendAfter(const WebRequest& previous);
  // Ends the transfer now: IsDone() becomes true with ConnectionError, the partial
  // file is gone when this returns. A transfer that already finished is left as it is.
  void Abort();

  bool IsDone() const;
  // Blocks until IsDone() or until `stop` is requested (then false): for a
  // worker thread that acts on the outcome at once, never the main thread.
  // Throws std::logic_error for a request never sent.
  bool WaitDone(std::stop_token stop) const;
  WebResult result() const;         // InProgress until done
  long responseCode() const;        // 0 until the status line arrived, and for file:// addresses
  std::string error() const;        // "" on success and while in progress
  const std::string& text() const;  // body kept in memory; empty until done
  // A DataProcessingError because the file system had no room for the body.
  bool outOfSpace() const;

  std::uint64_t downloadedBytes() const;  // body bytes so far; safe from any thread
  // Where the body went into the file: the ResumeFrom offset once the server
  // answered from there, else 0 (the whole body). Safe from any thread.
  std::uint64_t resumedFrom() const;
  std::optional<std::uint64_t> contentLength() const;  // from the answer's headers
  float downloadProgress() const;  // 0..1; 0 while the length is unknown; 1 on success
  // First-seen spelling does not matter; repeated headers are joined with ", ".
  std::optional<std::string> ResponseHeader(const std::string& name) const;

 private:
  friend class WebClient;
  WebRequest(std::shared_ptr<detail::WebCore> core, std::string method, std::string url);
  void RequireNotSent() const;
  std::shared_ptr<detail::WebTransfer> MakeTransfer();

  std::shared_ptr<detail::WebCore> core_;
  std::string method_;
  std::string url_;
  std::vector<std::pair<std::string, std::string>> headers_;
  double timeout_ = 0;
  std::optional<std::uint64_t> maxBytes_;
  std::optional<std::string> rawBody_;
  std::string rawContentType_;
  std::optional<std::vector<MultipartPart>> multipart_;
  std::optional<std::filesystem::path> file_;
  std::function<void(const char*, std::size_t)> onChunk_;
  bool writeBehind_ = false;
  bool keepPartial_ = false;
  std::uint64_t resumeFrom_ = 0;
  std::shared_ptr<detail::WebTransfer> transfer_;  // set by Send() or Abort()
};

// Owns the transport. Destroying it with requests in flight ends them as
// aborted (ConnectionError) without waiting for the network.
class WebClient {
 public:
  explicit WebClient(std::shared_ptr<detail::WebCore> transport);
  ~WebClient();
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  std::unique_ptr<WebRequest> Get(std::string url);
  std::unique_ptr<WebRequest> Post(std::string url);
  // `method` must be an HTTP token ("PUT", "DELETE", ...); throws std::invalid_argument otherwise.
  std::unique_ptr<WebRequest> Create(std::string method, std::string url);

  // Connections the client opened so far (a reused connection is not counted again).
  std::uint64_t connectionsOpened() const;

 private:
  std::shared_ptr<detail::WebCore> core_;
};

}  // namespace zarnovel::platform
