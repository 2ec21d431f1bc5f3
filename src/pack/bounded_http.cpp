#include "pack/bounded_http.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace zarnovel::pack {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSlice = std::chrono::milliseconds(100);  // how often a wait looks at Stop

bool Readable(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(wait.count()));
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

void Address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) return;
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  if (::getnameinfo(sa, len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = std::atoi(serv);
  }
}

// One connection's socket as httplib reads and writes it. Reads are buffered
// (httplib reads request lines a byte at a time) and end once the request has
// used up its deadline, its bytes or its allowed silence, or the server stops.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, const ConnectionLimits& limits, const std::atomic<socket_t>& listener,
                   std::chrono::seconds writeTimeout)
      : fd_(fd), limits_(limits), listener_(listener), writeTimeout_(writeTimeout) {}

  void StartRequest() {
    deadline_ = Clock::now() + limits_.requestDeadline;
    bytes_ = end_ - pos_;
    late_ = false;
  }
  bool Buffered() const { return pos_ < end_; }
  bool Late() const { return late_; }
  bool closeAfterAnswer = false;

  bool is_readable() const override {
    return Buffered() || const_cast<ConnectionStream*>(this)->Fill();
  }
  bool is_writable() const override {
    pollfd p{fd_, POLLOUT, 0};
    return ::poll(&p, 1, static_cast<int>(writeTimeout_.count() * 1000)) > 0;
  }
  ssize_t read(char* ptr, size_t size) override {
    if (!Buffered() && !Fill()) return -1;
    const std::size_t n = std::min(size, end_ - pos_);
    std::memcpy(ptr, buffer_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  bool Fill() {
    if (bytes_ >= limits_.requestBytes) return false;
    const auto silentUntil = Clock::now() + limits_.readTimeout;
    for (;;) {
      const auto now = Clock::now();
      if (now >= deadline_) {
        late_ = true;
        return false;
      }
      if (now >= silentUntil || listener_ == INVALID_SOCKET) return false;
      const auto left = std::min({deadline_, silentUntil, now + kSlice}) - now;
      if (!Readable(fd_, std::chrono::ceil<std::chrono::milliseconds>(left))) continue;
      ssize_t n;
      do {
        n = ::recv(fd_, buffer_, std::min(sizeof buffer_, limits_.requestBytes - bytes_), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return false;
      bytes_ += static_cast<std::size_t>(n);
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  int fd_;
  const ConnectionLimits& limits_;
  const std::atomic<socket_t>& listener_;
  std::chrono::seconds writeTimeout_;
  Clock::time_point deadline_{};
  std::size_t bytes_ = 0;
  bool late_ = false;
  char buffer_[16 * 1024];
  std::size_t pos_ = 0, end_ = 0;
};

// The connection the calling thread serves; handlers reach it through the
// static calls of BoundedServer.
thread_local ConnectionStream* tConnection = nullptr;

bool Late() {
  return tConnection && tConnection->Late();
}

// A thread for each connection, at most `max` at once; a connection over that
// waits in the listen queue until one ends.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(int max) : max_(std::max(1, max)) {}

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [&] { return running_ < max_; });
    for (const int id : done_) {
      threads_.at(id).join();
      threads_.erase(id);
    }
    done_.clear();
    const int id = next_++;
    ++running_;
    threads_.emplace(id, std::thread([this, id, fn = std::move(fn)] {
                       fn();
                       std::lock_guard l(mutex_);
                       done_.push_back(id);
                       --running_;
                       free_.notify_all();
                     }));
  }

  void shutdown() override {
    std::map<int, std::thread> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(threads_);
    }
    for (auto& [id, thread] : all) thread.join();
  }

 private:
  const int max_;
  std::mutex mutex_;
  std::condition_variable free_;
  std::map<int, std::thread> threads_;
  std::vector<int> done_;
  int running_ = 0;
  int next_ = 0;
};

void Refusal(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content("{\"hata\":1,\"mesaj\":\"" + message + "\"}", "application/json");
}

BodyRead Finish(bool ok, bool over) {
  if (ok && !over) return BodyRead::Read;
  BoundedServer::CloseAfterAnswer();
  if (over) return BodyRead::TooLarge;
  return Late() ? BodyRead::Late : BodyRead::Broken;
}

bool KnownEncoding(const httplib::Request& req) {
  const std::string e = req.get_header_value("Content-Encoding");
  return e.empty() || e == "identity" || e == "gzip" || e == "deflate" || e == "br";
}

}  // namespace

BoundedServer::BoundedServer(ConnectionLimits limits) : limits_(limits) {
  new_task_queue = [this] { return new ConnectionThreads(limits_.maxConnections); };
  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return Refuse(req, res).value_or(HandlerResponse::Unhandled);
  });
  // A client that waits for "100 Continue" hears the refusal instead, and sends nothing.
  set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    return Refuse(req, res) ? res.status : 100;
  });
  set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (Late()) {
      Refusal(res, 408, "istek zamaninda tamamlanmadi");
      CloseAfterAnswer();
    }
    return HandlerResponse::Unhandled;
  }));
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

int BoundedServer::Bind(const std::string& host, int port) {
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (port == 0) {
    port = bind_to_any_port(host);
  } else if (!bind_to_port(host, port)) {
    port = -1;
  }
  // The library listens with a queue of 5: a burst of connections past it (a
  // crowd of slow clients, or a page with many pictures) has its connection
  // attempts dropped and retried a second later. Listening again widens the queue.
  if (port >= 0 && ::listen(svr_sock_, SOMAXCONN) != 0) port = -1;
  return port;
}

void BoundedServer::AllowBody(const std::string& method, const std::string& path, std::size_t bound,
                              std::string tooLarge) {
  bodies_.push_back({method, path, bound, std::move(tooLarge)});
}

void BoundedServer::CloseAfterAnswer() {
  if (tConnection) tConnection->closeAfterAnswer = true;
}

const BoundedServer::Body* BoundedServer::BodyOf(const httplib::Request& req) const {
  for (const Body& b : bodies_)
    if (b.method == req.method && b.path == req.path) return &b;
  return nullptr;
}

// Refuses, from the headers alone, a body that cannot be read safely: framing
// that is ambiguous, a body where no route takes one, or a declared length past
// the route's bound. The body is never read; the connection ends after the answer.
std::optional<httplib::Server::HandlerResponse> BoundedServer::Refuse(
    const httplib::Request& req, httplib::Response& res) const {
  const bool hasLength = req.has_header("Content-Length");
  const bool hasTransfer = req.has_header("Transfer-Encoding");
  std::optional<std::uint64_t> length;
  if (hasLength) length = ParseDecimal(req.get_header_value("Content-Length"));
  const auto refuse = [&](int status, const std::string& message) {
    Refusal(res, status, message);
    CloseAfterAnswer();
    return std::optional(HandlerResponse::Handled);
  };
  if ((hasLength && (!length || req.get_header_value_count("Content-Length") > 1)) ||
      (hasTransfer && (hasLength || req.get_header_value("Transfer-Encoding") != "chunked"))) {
    return refuse(400, "istek govdesinin uzunlugu belirsiz");
  }
  if (!hasTransfer && (!length || *length == 0)) return std::nullopt;
  const Body* body = BodyOf(req);
  // Nothing here takes a body: what a route would answer (it has none) is said
  // without reading one.
  if (!body) return refuse(404, "boyle bir adres yok");
  if (length && *length > body->bound) {
    if (!body->tooLarge.empty()) {
      res.status = 413;
      res.set_content(body->tooLarge, "application/json");
      CloseAfterAnswer();
      return HandlerResponse::Handled;
    }
    return refuse(413, "istek govdesi " + std::to_string(body->bound) + " bayti asiyor");
  }
  return std::nullopt;
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  // An answer goes out in two writes (head, then body); without this the
  // second waits for the client's delayed acknowledgement of the first.
  int yes = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  ConnectionStream stream(sock, limits_, svr_sock_, std::chrono::seconds(write_timeout_sec_));
  tConnection = &stream;
  const auto waitForRequest = [&] {
    const auto until = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    while (!stream.Buffered() && svr_sock_ != INVALID_SOCKET) {
      if (Readable(sock, kSlice)) return true;
      if (Clock::now() >= until) return false;
    }
    return svr_sock_ != INVALID_SOCKET;
  };
  bool open = true;
  for (std::size_t left = keep_alive_max_count_; open && left > 0 && waitForRequest(); --left) {
    stream.StartRequest();
    bool closed = false;
    open =
        process_request(stream, left == 1, closed, nullptr) && !closed && !stream.closeAfterAnswer;
  }
  tConnection = nullptr;
  if (stream.closeAfterAnswer) {
    // The client may still be sending a body that was refused: let it see the
    // answer before the close (a close with unread bytes resets the connection,
    // which can drop the answer from the client's buffer, and a client that
    // writes its whole body before it reads never sees it). What it sends is
    // read and dropped, up to a request's bytes and for two seconds at most.
    ::shutdown(sock, SHUT_WR);
    char sink[16 * 1024];
    const auto until = Clock::now() + std::chrono::seconds(2);
    for (std::size_t drained = 0; drained < limits_.requestBytes && Clock::now() < until;) {
      if (!Readable(sock, kSlice)) continue;
      const ssize_t n = ::recv(sock, sink, sizeof sink, 0);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
  }
  ::close(sock);
  return true;
}

BodyRead ReadBody(const httplib::Request& req, const httplib::ContentReader& reader,
                  std::size_t bound, std::string& body) {
  if (req.is_multipart_form_data() || !KnownEncoding(req)) {
    BoundedServer::CloseAfterAnswer();
    return BodyRead::Unsupported;
  }
  bool over = false;
  const bool ok = reader([&](const char* data, std::size_t n) {
    if (body.size() + n > bound) {
      over = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  return Finish(ok, over);
}

BodyRead ReadForm(const httplib::Request& req, const httplib::ContentReader& reader,
                  std::size_t bound, httplib::MultipartFormDataItems& form) {
  if (!req.is_multipart_form_data()) {
    // Nothing of it is read: the answer says there is no form.
    BoundedServer::CloseAfterAnswer();
    return BodyRead::Read;
  }
  // A form is never compressed by the shell, and a compressed one would have to
  // be inflated before its parts could be bounded.
  if (!req.get_header_value("Content-Encoding").empty()) {
    BoundedServer::CloseAfterAnswer();
    return BodyRead::Unsupported;
  }
  std::size_t total = 0;
  bool over = false;
  const auto add = [&](std::size_t n) {
    total += n;
    over = over || total > bound;
    return !over;
  };
  const bool ok = reader(
      [&](const httplib::MultipartFormData& part) {
        form.push_back(part);
        return add(part.name.size() + part.filename.size() + part.content_type.size());
      },
      [&](const char* data, std::size_t n) {
        if (form.empty() || !add(n)) return false;
        form.back().content.append(data, n);
        return true;
      });
  return Finish(ok, over);
}

int RefusalStatus(BodyRead result) {
  switch (result) {
    case BodyRead::TooLarge:
      return 413;
    case BodyRead::Unsupported:
      return 415;
    case BodyRead::Late:
      return 408;
    case BodyRead::Read:
    case BodyRead::Broken:
      break;
  }
  return 400;
}

}  // namespace zarnovel::pack
