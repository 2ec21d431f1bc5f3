// The development server against clients that do not play fair, all on
// loopback: endless and inflating bodies, slow drips, forged console lines, and
// dot files in the media folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "kit/child_process.hpp"
#include "kit/temp_dir.hpp"
#include "pack/console_escape.hpp"
#include "pack/dev_server.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::pack::testing {
namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "a development photo";

// A client speaking raw bytes to the server, to say what no HTTP library would.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool connected() const { return connected_; }

  // False once the server has closed its side or reset the connection.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      pollfd p{fd_.fd, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) return true;  // the server is not reading: so be it
      const ssize_t n = ::send(fd_.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads what has arrived without waiting; true once the server's side is closed.
  bool Drain() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        answer.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return closed_ = true;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return closed_;
      return closed_ = true;
    }
  }
  int Status() const {
    return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3))
                                                                  : 0;
  }

  std::string answer;
  std::size_t sent = 0;

 private:
  platform::UniqueFd fd_;
  bool connected_ = false;
  bool closed_ = false;
};

std::string Chunk(const std::string& data) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

std::string Gzip(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class HostileClientTest : public ::testing::Test {
 protected:
  void Start(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    std::filesystem::create_directories(dir.path() / "tree");
    platform::WriteFileAtomic(dir.path() / "tree" / "a.json", "{}");
    ServeOptions options;
    options.tree = dir.path() / "tree";
    options.port = 0;
    options.api = true;
    options.avatar.token = "gizli";
    options.avatar.media = dir.path() / "medya";
    options.requestDeadline = deadline;
    server = std::make_unique<DevServer>(options, [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
    port = server->Start();
  }
  // Sends `head` and then `piece` again and again until the server answers and
  // closes, or `most` bytes have gone out.
  std::unique_ptr<RawClient> Flood(const std::string& head, const std::string& piece,
                                   std::size_t most) {
    auto client = std::make_unique<RawClient>(port);
    RawClient& c = *client;
    EXPECT_TRUE(c.connected());
    c.Send(head);
    while (c.sent < most && !c.Drain() && c.Send(piece)) {
    }
    testkit::WaitUntil([&] { return c.Drain(); }, std::chrono::seconds(30));
    return client;
  }
  bool StillServes() {
    httplib::Client client("127.0.0.1", port);
    const auto res = client.Get("/paket/a.json");
    return res && res->status == 200;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex);
    return lines;
  }

  std::mutex mutex;
  std::vector<std::string> lines;
  testkit::TempDir dir{"zv-dev-hostile"};
  std::unique_ptr<DevServer> server;
  int port = 0;
};

// Each body is past its bound however it is framed or encoded; the server must
// answer at once, long before the client has sent what it would send.
TEST_F(HostileClientTest, BodiesPastTheirBoundAreRefusedWithoutBeingRead) {
  Start();
  constexpr std::size_t kMost = 256u << 20;
  const std::string chunk = Chunk(std::string(0x10000, 'x'));
  const std::string bomb = Gzip(std::string(64u << 20, '0'));  // 64 MiB once inflated
  struct Case {
    std::string name, head, piece;
    int status;
  };
  const Case cases[] = {
      {"endless chunked telemetry",
       "POST /api/paket/olay HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunk,
       413},
      {"endless chunked upload, wrong token",
       "POST /api/oyun/profil/avatar/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer yanlis\r\n"
       "Content-Type: multipart/form-data; boundary=b\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunk, 401},
      {"endless chunked upload, right token",
       "POST /api/oyun/profil/avatar/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer gizli\r\n"
       "Content-Type: multipart/form-data; boundary=b\r\nTransfer-Encoding: chunked\r\n\r\n" +
           Chunk(
               "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n\r\n"),
       chunk, 413},
      {"declared 1 GiB",
       "POST /api/destek/kayit HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n",
       std::string(0x10000, 'x'), 413},
      {"body where none is taken",
       "GET /paket/a.json HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunk, 404},
      {"gzip that inflates past the bound",
       "POST /api/paket/olay HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(bomb.size()) + "\r\n\r\n" + bomb,
       "", 413},
      {"length and chunked at once",
       "POST /api/paket/olay HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
       "Transfer-Encoding: chunked\r\n\r\n",
       chunk, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto client = Flood(c.head, c.piece, kMost);
    EXPECT_EQ(client->Status(), c.status) << client->answer;
    // Socket buffers hold a few MiB; the rest was never taken in.
    EXPECT_LT(client->sent, 32u << 20);
    EXPECT_TRUE(StillServes());
  }
}

// Slow clients hold their own connections only, and only until the deadline.
using DevServerConcurrency = HostileClientTest;
TEST_F(DevServerConcurrency, SlowDripsNeitherBlockOthersNorOutliveTheDeadline) {
  Start(std::chrono::seconds(2));
  std::vector<std::unique_ptr<RawClient>> drips;
  for (int i = 0; i < 24; ++i) {
    drips.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(drips.back()->connected());
    drips.back()->Send(
        "POST /api/paket/olay HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{");
  }
  for (auto& d : drips) d->Send(" ");
  // Served while every drip is still waiting for its own answer.
  EXPECT_TRUE(StillServes());
  for (auto& d : drips) {
    d->Drain();
    EXPECT_EQ(d->Status(), 0) << d->answer;
  }
  // Dripping on, each is cut off by its deadline with a 408.
  const bool allCut = testkit::WaitUntil(
      [&] {
        bool all = true;
        for (auto& d : drips) {
          if (!d->Drain()) {
            d->Send(" ");
            all = false;
          }
        }
        return all;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(allCut);
  for (auto& d : drips) EXPECT_EQ(d->Status(), 408) << d->answer;
  // Headers that never end are cut off too.
  RawClient headers(port);
  headers.Send("GET /paket/a.json HTTP/1.1\r\nHost: x\r\n");
  EXPECT_TRUE(testkit::WaitUntil([&] { return headers.Drain() || !headers.Send("X-Slow: 1\r\n"); },
                                 std::chrono::seconds(60)));
  EXPECT_TRUE(StillServes());
}

// What a client names (a photo's file name and type, the fields of its events,
// the path it asks for) is printed escaped: no escape code reaches the terminal
// and no line feed starts a console line of the client's making.
TEST_F(HostileClientTest, WhatAClientNamesIsPrintedEscaped) {
  Start();
  httplib::Client client("127.0.0.1", port);
  const httplib::MultipartFormDataItems form = {{"file", kPng, "a\x1b[31m.png", "image/png\x9b"}};
  const auto res = client.Post("/api/oyun/profil/avatar/upload",
                               httplib::Headers{{"Authorization", "Bearer gizli"}}, form);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  const nlohmann::json events = {
      {"installId", "x\n[api] paket/olay: 0 events"},
      {"olaylar", {{{"kod", "boot\n[api] olay sahte"}, {"surum", "\u001b]0;baslik\u0007"}}}}};
  ASSERT_TRUE(client.Post("/api/paket/olay", events.dump(), "application/json"));
  ASSERT_TRUE(client.Get("/paket/%1b%5b2J%0a%5bserve%5d"));
  const auto printed = [&](const std::string& part) {
    return testkit::WaitUntil(
        [&] {
          for (const auto& l : Lines())
            if (l.find(part) != std::string::npos) return true;
          return false;
        },
        std::chrono::seconds(30));
  };
  EXPECT_TRUE(printed("file=a\\x1b[31m.png type=image/png\\x9b "));
  EXPECT_TRUE(printed("from install x\\x0a[api] paket/olay: 0 events"));
  EXPECT_TRUE(printed("olay boot\\x0a[api] olay sahte surum=\\x1b]0;baslik\\x07"));
  EXPECT_TRUE(printed("[serve] GET /paket/\\x1b[2J\\x0a[serve] 404"));
  for (const auto& l : Lines()) {
    EXPECT_EQ(l.find_first_of("\x1b\r\n\x07"), std::string::npos) << l;
    EXPECT_EQ(l.find("\xc2\x9b"), std::string::npos) << l;
  }
}

TEST_F(HostileClientTest, ServesNoDotFileOfTheMediaFolder) {
  Start();
  platform::WriteFileAtomic(dir.path() / "medya" / "gelistirici" / "1.png", kPng);
  platform::WriteFileAtomic(dir.path() / "medya" / "gelistirici" / ".taslak.png", kPng);
  platform::WriteFileAtomic(dir.path() / "medya" / ".gizli" / "2.png", kPng);
  httplib::Client client("127.0.0.1", port);
  const std::pair<std::string, int> cases[] = {
      {"/api/oyun/medya/gelistirici/1.png", 200},
      {"/oyun/medya/gelistirici/1.png", 200},
      {"/api/oyun/medya/gelistirici/.taslak.png", 404},
      {"/api/oyun/medya/.gizli/2.png", 404},
      {"/api/oyun/medya/gelistirici/../../tree/a.json", 404},
  };
  for (const auto& [path, status] : cases) {
    const auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, status) << path;
    if (status == 200) {
      EXPECT_EQ(res->body, kPng);
    }
  }
}

}  // namespace
}  // namespace zarnovel::pack::testing
