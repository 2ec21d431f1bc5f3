// A slow link on loopback: a TCP proxy in front of a server that gives what
// passes through it a round trip, a rate and a loss, so that the installer and
// curl can be measured on the same link without a network emulator in the
// kernel.
//
// The model, per direction (client to server and back), all connections
// sharing it as they would share a real link:
// - the bytes are cut into packets of one Ethernet segment; each leaves when
//   the wire is free and takes size ÷ rate on it, then half the round trip;
// - a new connection's first bytes wait one more round trip (the handshake the
//   client did with the proxy over loopback would have cost it);
// - a lost packet is sent again after a round trip (the duplicate
//   acknowledgements that trigger the resend) and takes the wire a second time;
//   what follows it on its connection waits behind it, in order. The sender's
//   window shrinking after a loss is not modelled: the link flatters every
//   contestant alike.
// The proxy reads from a side only while that side's queue holds less than
// the link's bandwidth-delay product and a little more, so a sender is held
// back by TCP's own flow control as a full link would hold it back.
//
//   zarnovel-bench-link --upstream PORT --rtt-ms 40 --rate-mbit 20 [--loss 0.01]
// Prints "port=N" once it listens on 127.0.0.1:N, then runs until SIGTERM or
// SIGINT, and then prints what it carried.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_util.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using zarnovel::platform::UniqueFd;

constexpr std::size_t kSegment = 1448;  // TCP payload of a 1500-byte packet

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
  gStop = 1;
}

Clock::duration Seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

struct Link {
  Clock::duration oneWay;
  Clock::duration roundTrip;
  double bytesPerSecond;
  double loss;
  std::size_t queueLimit;  // bytes one direction of a connection may hold
};

// One direction of the link: when its wire is next free.
struct Wire {
  Clock::time_point freeAt{};
  std::uint64_t bytes = 0;
  std::uint64_t lost = 0;
};

struct Packet {
  std::string bytes;
  std::size_t sent = 0;
  Clock::time_point due;
};

// One direction of one connection.
struct Pipe {
  int from = -1;
  int to = -1;
  Wire* wire = nullptr;
  std::deque<Packet> queue;
  std::size_t queued = 0;
  Clock::time_point lastDue{};  // in order: nothing arrives before what was sent first
  bool inputDone = false;
  bool outputDone = false;

  void Join(int source, int sink, Wire& w) {
    from = source;
    to = sink;
    wire = &w;
  }
  bool WantsInput(const Link& link) const { return !inputDone && queued < link.queueLimit; }
  bool Due(Clock::time_point now) const { return !queue.empty() && queue.front().due <= now; }
  bool Finished() const { return outputDone; }
};

struct Connection {
  UniqueFd client;
  UniqueFd server;
  Pipe up;    // client to server
  Pipe down;  // server to client
  Connection(int c, int s) : client(c), server(s) {}
};

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int ListenLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    const std::string why = std::strerror(errno);
    close(fd);
    throw std::runtime_error("listen: " + why);
  }
  port = ntohs(a.sin_port);
  SetNonBlocking(fd);
  return fd;
}

// A blocking connect to the server on loopback, then non-blocking.
int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SetNonBlocking(fd);
  return fd;
}

class Proxy {
 public:
  Proxy(Link link, int upstream, unsigned seed) : link_(link), upstream_(upstream), random_(seed) {}

  void Run(int listenFd) {
    std::vector<pollfd> fds;
    std::vector<Pipe*> owners;  // per entry after the first: the pipe it serves
    while (!gStop) {
      const auto now = Clock::now();
      fds.assign(1, pollfd{listenFd, POLLIN, 0});
      owners.assign(1, nullptr);
      Clock::time_point wake = Clock::time_point::max();
      for (auto& c : connections_) {
        for (Pipe* p : {&c->up, &c->down}) {
          if (p->WantsInput(link_)) {
            fds.push_back({p->from, POLLIN, 0});
            owners.push_back(p);
          }
          if (p->Due(now)) {
            fds.push_back({p->to, POLLOUT, 0});
            owners.push_back(p);
          } else if (!p->queue.empty()) {
            wake = std::min(wake, p->queue.front().due);
          }
        }
      }
      int timeout = -1;
      if (wake != Clock::time_point::max()) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        timeout = static_cast<int>(std::max<long long>(0, ms));
      }
      if (poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
      }
      if (fds[0].revents & POLLIN) Accept(listenFd);
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Pipe& p = *owners[i];
        if (fds[i].events == POLLIN)
          Receive(p);
        else
          Deliver(p);
      }
      Reap();
    }
  }

  const Wire& up() const { return up_; }
  const Wire& down() const { return down_; }
  std::uint64_t connections() const { return accepted_; }

 private:
  void Accept(int listenFd) {
    for (;;) {
      const int c = accept(listenFd, nullptr, nullptr);
      if (c < 0) return;
      const int s = ConnectLoopback(upstream_);
      if (s < 0) {
        close(c);
        continue;
      }
      SetNonBlocking(c);
      const int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto conn = std::make_unique<Connection>(c, s);
      conn->up.Join(c, s, up_);
      conn->down.Join(s, c, down_);
      // The handshake's round trip, which the loopback connect did not pay, before
      // the first bytes set out.
      conn->up.lastDue = Clock::now() + link_.roundTrip + link_.oneWay;
      connections_.push_back(std::move(conn));
      ++accepted_;
    }
  }

  void Receive(Pipe& p) {
    char buffer[64 << 10];
    const ssize_t n = read(p.from, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      // End of input (or a reset): an empty packet carries the end in order.
      p.inputDone = true;
      Enqueue(p, {});
      return;
    }
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(kSegment))
      Enqueue(p, std::string(buffer + at, std::min<std::size_t>(kSegment, n - at)));
  }

  void Enqueue(Pipe& p, std::string bytes) {
    const auto now = Clock::now();
    const auto onWire = Seconds(static_cast<double>(bytes.size()) / link_.bytesPerSecond);
    Wire& w = *p.wire;
    w.freeAt = std::max(now, w.freeAt) + onWire;
    w.bytes += bytes.size();
    auto due = w.freeAt + link_.oneWay;
    if (!bytes.empty() && chance_(random_) < link_.loss) {
      ++w.lost;
      w.freeAt += onWire;  // the resend takes the wire again
      due += link_.roundTrip + onWire;
    }
    due = std::max(due, p.lastDue);
    p.lastDue = due;
    p.queued += bytes.size();
    p.queue.push_back(Packet{std::move(bytes), 0, due});
  }

  void Deliver(Pipe& p) {
    const auto now = Clock::now();
    while (p.Due(now)) {
      Packet& front = p.queue.front();
      if (front.bytes.empty()) {
        shutdown(p.to, SHUT_WR);
        p.outputDone = true;
        p.queue.clear();
        p.queued = 0;
        return;
      }
      const ssize_t n =
          write(p.to, front.bytes.data() + front.sent, front.bytes.size() - front.sent);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        // The other side is gone: nothing more goes either way.
        p.outputDone = p.inputDone = true;
        p.queue.clear();
        p.queued = 0;
        return;
      }
      front.sent += static_cast<std::size_t>(n);
      if (front.sent < front.bytes.size()) return;
      p.queued -= front.bytes.size();
      p.queue.pop_front();
    }
  }

  // A connection ends once both directions have delivered their end.
  void Reap() {
    std::erase_if(connections_,
                  [](const auto& c) { return c->up.Finished() && c->down.Finished(); });
  }

  Link link_;
  int upstream_;
  std::mt19937_64 random_;
  std::uniform_real_distribution<double> chance_{0.0, 1.0};
  Wire up_, down_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::uint64_t accepted_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"A delaying, rate-limiting TCP proxy on loopback in front of a local server."};
  int upstream = 0;
  int port = 0;
  double rttMs = 40;
  double rateMbit = 20;
  double loss = 0;
  unsigned seed = 1;
  cli.add_option("--upstream", upstream, "port of the server on 127.0.0.1")->required();
  cli.add_option("--port", port, "port to listen on (default: a free one)");
  cli.add_option("--rtt-ms", rttMs, "round trip of the link in milliseconds")
      ->check(CLI::Range(0.0, 10000.0));
  cli.add_option("--rate-mbit", rateMbit, "rate of each direction in Mbit/s")
      ->check(CLI::Range(0.001, 100000.0));
  cli.add_option("--loss", loss, "share of packets lost, 0 to 0.5")->check(CLI::Range(0.0, 0.5));
  cli.add_option("--seed", seed, "seed of the losses, so that runs lose alike");
  CLI11_PARSE(cli, argc, argv);

  const double bytesPerSecond = rateMbit * 1e6 / 8;
  const Link link{Seconds(rttMs / 2000), Seconds(rttMs / 1000), bytesPerSecond, loss,
                  static_cast<std::size_t>(bytesPerSecond * rttMs / 1000) + (256 << 10)};
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    UniqueFd listener(ListenLoopback(port));
    std::printf("port=%d\n", port);
    std::fflush(stdout);
    Proxy proxy(link, upstream, seed);
    proxy.Run(listener.fd);
    std::printf("connections=%llu down_bytes=%llu down_lost=%llu up_bytes=%llu up_lost=%llu\n",
                static_cast<unsigned long long>(proxy.connections()),
                static_cast<unsigned long long>(proxy.down().bytes),
                static_cast<unsigned long long>(proxy.down().lost),
                static_cast<unsigned long long>(proxy.up().bytes),
                static_cast<unsigned long long>(proxy.up().lost));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zarnovel-bench-link: %s\n", e.what());
    return 1;
  }
  return 0;
}
