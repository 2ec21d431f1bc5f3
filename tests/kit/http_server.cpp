/*
 * Runs an httplib server on its own thread and answers each request from a table of scripted
 * makers or, failing that, from a folder. Handle records the request under the mutex, runs the
 * maker outside it, and turns the HttpAnswer into a plain body, a body of announced length that
 * can be cut or held, or an endless chunked one. Delays and stalls wait on `wake`, which Stop
 * signals after setting `stopping`. AnswerGate has its own lock and state, so Stop does not open
 * it.
 */
#include "kit/http_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/file_util.hpp"

namespace zarnovel::testkit {

namespace {

// The most bytes one provider call produces; the checks for a drop, a stall or a stop run between
// such chunks.
constexpr std::size_t kChunk = 64 * 1024;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string MimeType(const std::filesystem::path& file) {
  const auto ext = file.extension().string();
  if (ext == ".json") return "application/json";
  if (ext == ".txt") return "text/plain";
  return "application/octet-stream";
}

// A request path inside the served folder, or nothing for one that climbs out of it.
std::optional<std::filesystem::path> InsideFolder(const std::filesystem::path& folder,
                                                  const std::string& path) {
  std::filesystem::path result = folder;
  std::stringstream pieces(path);
  std::string piece;
  while (std::getline(pieces, piece, '/')) {
    // The leading slash yields an empty first piece. Appending piece by piece matters, since
    // appending the absolute path "/a" whole would replace the folder; "/a//./b.txt" becomes
    // folder/a/b.txt.
    if (piece.empty() || piece == ".") continue;
    if (piece == ".." || piece.find('\\') != std::string::npos) return std::nullopt;
    result /= piece;
  }
  return result;
}

// The server's workers wait out the keep-alive time of an idle connection before
// they notice a stop. Shutting down our side of every accepted connection ends
// those waits at once. Only shutdown(): the workers still own and close the fds.
void ShutDownAcceptedConnections(int port) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localSize = sizeof(local);
    socklen_t peerSize = sizeof(peer);
    // Descriptors that are not sockets fail here and are passed over.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) continue;
    if (local.sin_family != AF_INET || ntohs(local.sin_port) != port) continue;
    // The listening socket has no peer; a client socket of this process has another local port.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) continue;
    ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace

char PatternByte(std::uint64_t offset) {
  // The shifts and multiplications mix the offset into the top byte, which is the one returned, so
  // neighbouring offsets give unrelated-looking bytes. A change here changes the content of every
  // generated body.
  std::uint64_t x = offset + 0x9E3779B97F4A7C15ull;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  return static_cast<char>(x >> 56);
}

std::string PatternBytes(std::uint64_t offset, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = PatternByte(offset + i);
  return bytes;
}

HttpAnswer HttpAnswer::Generated(std::uint64_t size) {
  HttpAnswer answer;
  answer.contentType = "application/octet-stream";
  // Only the size is stored; the bytes are made chunk by chunk while sending, so a huge body costs
  // no memory up front.
  answer.generatedSize = size;
  return answer;
}

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  // When a header was sent more than once, the first match wins.
  for (const auto& [key, value] : headers)
    if (EqualsIgnoreCase(key, name)) return value;
  return std::nullopt;
}

struct HttpServer::Impl {
  httplib::Server server;
  std::thread thread;

  // Guards `stopping` and the fields after it, which the test thread and the server's workers
  // share.
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::optional<std::filesystem::path> folder;
  std::map<std::string, std::function<HttpAnswer(const RecordedRequest&)>> answers;
  std::vector<RecordedRequest> requests;
  std::set<std::pair<std::string, int>> connections;

  // False when Stop() cut the wait short.
  bool Sleep(double seconds) {
    std::unique_lock lock(mutex);
    // wait_for gives the predicate's final value, true when stopping, hence the negation. The
    // predicate also catches a Stop() that came before the wait began.
    return !wake.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping; });
  }

  void WaitForStop() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return stopping; });
  }

  void ServeFile(const std::optional<std::filesystem::path>& root, const httplib::Request& req,
                 httplib::Response& res) {
    // Set first, so each early return below answers 404: no folder, another method, a path that
    // climbs out, or a file that cannot be read.
    res.status = 404;
    if (!root || (req.method != "GET" && req.method != "HEAD")) return;
    const auto file = InsideFolder(*root, req.path);
    if (!file) return;
    // Read in one piece: a byte-wise read of a file of some megabytes takes seconds
    // in a sanitizer build on a busy machine, longer than a client's time-out.
    auto data = platform::ReadFile(*file);
    if (!data) return;
    res.status = 200;
    res.set_content(std::move(*data), MimeType(*file));
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest record;
    record.method = req.method;
    record.path = req.path;
    record.target = req.target;
    for (const auto& [name, value] : req.headers) record.headers.emplace_back(name, value);
    record.body = req.body;
    for (const auto& [name, part] : req.files)
      record.parts.push_back({part.name, part.content, part.filename, part.content_type});
    record.remoteAddress = req.remote_addr;
    record.remotePort = req.remote_port;

    std::function<HttpAnswer(const RecordedRequest&)> make;
    std::optional<std::filesystem::path> root;
    {
      // The maker and the folder are copied out under the lock and used after it is released. A
      // maker may block in an AnswerGate or call requests(), which takes this same non-recursive
      // mutex.
      std::lock_guard lock(mutex);
      requests.push_back(record);
      // A set of address and port counts a reused connection once: three requests from port 50000
      // add one entry.
      connections.emplace(record.remoteAddress, record.remotePort);
      if (const auto found = answers.find(record.path); found != answers.end())
        make = found->second;
      root = folder;
    }
    if (!make) return ServeFile(root, req, res);

    HttpAnswer answer = make(record);
    // The delay runs before the stall. If Stop() cut the delay short, WaitForStop returns at once
    // and the client gets the 503.
    if ((answer.delaySeconds > 0 && !Sleep(answer.delaySeconds)) || answer.stall) {
      WaitForStop();
      res.status = 503;
      return;
    }
    res.status = answer.status;
    std::string contentType = answer.contentType;
    for (const auto& [name, value] : answer.headers) {
      // The content type is handed over along with the body, so a scripted Content-Type header
      // replaces it instead of being sent as a second one.
      if (EqualsIgnoreCase(name, "Content-Type"))
        contentType = value;
      else
        res.set_header(name, value);
    }
    // Tested first, so `endless` wins over generatedSize, dropAfter and stallAfter.
    if (answer.endless) {
      res.set_chunked_content_provider(contentType,
                                       [this](std::size_t offset, httplib::DataSink& sink) {
                                         {
                                           // The lock ends before the write, which can block on a
                                           // slow client and would hold up every other request.
                                           std::lock_guard lock(mutex);
                                           if (stopping) return false;
                                         }
                                         const std::string chunk = PatternBytes(offset, kChunk);
                                         return sink.write(chunk.data(), chunk.size());
                                       });
      return;
    }
    if (!answer.generatedSize && !answer.dropAfter && !answer.stallAfter) {
      res.set_content(answer.body, contentType);
      return;
    }
    // The full length is announced even when the body will be cut. It is read before the move
    // below empties `answer`.
    const std::uint64_t total = answer.generatedSize ? *answer.generatedSize : answer.body.size();
    // The provider runs after Handle has returned, so the answer moves into shared ownership that
    // the lambda keeps alive.
    auto body = std::make_shared<const HttpAnswer>(std::move(answer));
    res.set_content_provider(
        static_cast<std::size_t>(total), contentType,
        [this, body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (body->dropAfter && offset >= *body->dropAfter) return false;  // closes the socket
          if (body->stallAfter && offset >= *body->stallAfter) {
            WaitForStop();
            return false;
          }
          std::size_t n = std::min(length, kChunk);
          // The checks above leave offset below the limit, so the subtraction cannot wrap. With
          // dropAfter 70000 and a longer body, the calls send 65536 and then 4464 bytes, and the
          // third, at offset 70000, returns false.
          if (body->dropAfter) n = std::min(n, *body->dropAfter - offset);
          if (body->stallAfter) n = std::min(n, *body->stallAfter - offset);
          const std::string chunk =
              body->generatedSize ? PatternBytes(offset, n) : body->body.substr(offset, n);
          return sink.write(chunk.data(), chunk.size());
        });
  }
};

// Shared by the gate and the makers from Hold, so a maker still in the server's table can outlive
// the gate.
struct AnswerGate::State {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
};

AnswerGate::AnswerGate() : state_(std::make_shared<State>()) {}

AnswerGate::~AnswerGate() {
  Open();
}

void AnswerGate::Open() {
  {
    // Changing the flag under the lock means a waiter cannot miss the notification between its
    // check and its sleep.
    std::lock_guard lock(state_->mutex);
    state_->open = true;
  }
  state_->opened.notify_all();
}

std::function<HttpAnswer(const RecordedRequest&)> AnswerGate::Hold(HttpAnswer answer) {
  // An opened gate stays open, so later requests pass at once. Open or destroy the gate before
  // HttpServer::Stop, which joins the workers and would wait for one held here.
  return [answer = std::move(answer), state = state_](const RecordedRequest&) {
    std::unique_lock lock(state->mutex);
    state->opened.wait(lock, [&] { return state->open; });
    return answer;
  };
}

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
  auto& server = impl_->server;
  // Enough workers for stalled answers and idle keep-alive connections at once.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Reuse is what the client under test must show, so do not cut connections
  // after a few requests.
  server.set_keep_alive_max_count(100000);
  server.set_tcp_nodelay(true);
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->Handle(req, res);
  };
  // The pattern sends every path to Handle. httplib passes HEAD requests to the Get handlers, so
  // those arrive there too.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  // Binding before the thread starts makes the port known at once and lets a failure throw from
  // the constructor.
  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test HTTP server could not bind a loopback port");
  impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
  Stop();
}

std::string HttpServer::url(std::string_view path) const {
  std::string result = "http://127.0.0.1:" + std::to_string(port_);
  // An empty path gives "/", and "a" gives "/a".
  if (path.empty() || path.front() != '/') result += '/';
  result += path;
  return result;
}

void HttpServer::Serve(std::filesystem::path folder) {
  std::lock_guard lock(impl_->mutex);
  impl_->folder = std::move(folder);
}

void HttpServer::Answer(const std::string& path, HttpAnswer answer) {
  // The fixed answer is wrapped in a maker that copies it for each request, so both overloads
  // share one table.
  Answer(path, [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void HttpServer::Answer(const std::string& path,
                        std::function<HttpAnswer(const RecordedRequest&)> make) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an earlier maker for the path; a request already being handled keeps its own copy.
  impl_->answers[path] = std::move(make);
}

void HttpServer::Forget(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers.erase(path);
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<RecordedRequest> HttpServer::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> result;
  std::copy_if(impl_->requests.begin(), impl_->requests.end(), std::back_inserter(result),
               [&](const RecordedRequest& r) { return r.path == path; });
  return result;
}

std::size_t HttpServer::connectionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections.size();
}

void HttpServer::Stop() {
  {
    std::lock_guard lock(impl_->mutex);
    // A second call returns here, so the destructor may follow an explicit Stop(). A stopped
    // server is not started again.
    if (impl_->stopping) return;
    impl_->stopping = true;
  }
  // Waiting handlers are released first, then the accept loop and idle connections are ended. The
  // join comes last because listen_after_bind returns only when the workers have finished, and
  // they use Impl through a raw pointer.
  impl_->wake.notify_all();
  impl_->server.stop();
  ShutDownAcceptedConnections(port_);
  if (impl_->thread.joinable()) impl_->thread.join();
}

int HttpServer::RefusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back. The socket never
  // listens.
  address.sin_port = 0;
  socklen_t size = sizeof(address);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("could not find a free loopback port");
  return ntohs(address.sin_port);
}

}  // namespace zarnovel::testkit
