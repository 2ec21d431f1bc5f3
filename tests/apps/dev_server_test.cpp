/*
 * Runs the development server inside the test process on a free local port and talks to it over
 * real HTTP, covering the published tree, telemetry, support tickets, answer codes, byte ranges
 * and refused ports. Every test begins with StartServer, which publishes p1-1 and sets the port
 * its clients connect to. Answers are checked on the HTTP result, log lines through Printed, which
 * searches the vector that the server's callback fills under a shared mutex.
 */
#include "pack/dev_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "kit/child_process.hpp"
#include "pack/answer_code.hpp"
#include "pack_fixture.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::pack::testing {
namespace {

class DevServerTest : public ::testing::Test {
 protected:
  void StartServer(std::optional<std::string> secret) {
    pack.PublishVersion("p1-1");
    ServeOptions options;
    options.tree = pack.tree();
    // Port 0 lets the system pick a free port, so runs side by side do not collide; the number in
    // use is known only from what Start returns.
    options.port = 0;
    options.api = true;
    options.secret = std::move(secret);
    options.validitySeconds = 600;
    // The server's threads run this callback while the test reads `lines`, so both sides take the
    // mutex.
    server = std::make_unique<DevServer>(options, [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
    port = server->Start();
  }
  // The server logs a request once its answer is on the way, so the client may
  // read the answer before the line is there: it is waited for.
  bool Printed(const std::string& part) {
    // The lock is taken inside the predicate, so it is free between tries. Held across the whole
    // wait, it would block the callback that adds the awaited line.
    return testkit::WaitUntil(
        [&] {
          std::lock_guard lock(mutex);
          for (const auto& l : lines) {
            if (l.find(part) != std::string::npos) return true;
          }
          return false;
        },
        std::chrono::seconds(30));
  }
  httplib::Result Post(const std::string& path, const nlohmann::json& body) {
    httplib::Client client("127.0.0.1", port);
    return client.Post(path, body.dump(), "application/json");
  }

  // The printed lines outlive the server, whose threads write them.
  std::mutex mutex;
  std::vector<std::string> lines;
  PackFixture pack;
  // Declared after `pack`, so it is destroyed before the fixture whose tree it serves.
  std::unique_ptr<DevServer> server;
  int port = 0;
};

TEST_F(DevServerTest, ServesTheTreeUnderPaketAndNothingOutsideIt) {
  StartServer(std::nullopt);
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/paket/Android/p1/manifest.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, *platform::ReadFile(pack.Gen() / "manifest.json"));
  // The manifest keeps its path from one version to the next, so a client must revalidate it; the
  // code below has the version in its path and may be cached for good.
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
  auto code = client.Get("/paket/Android/p1/hot/p1-1/Zarnovel.Game.dll.bytes");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->status, 200);
  EXPECT_NE(code->get_header_value("Cache-Control").find("immutable"), std::string::npos);
  // The same file is tried with a plain parent step, with a percent-encoded one and without the
  // /paket prefix. Any status but 200 passes, since only the refusal matters here.
  for (const char* outside : {"/paket/../build-p1-1/list.txt", "/paket/%2e%2e/build-p1-1/list.txt",
                              "/build-p1-1/list.txt"}) {
    auto r = client.Get(outside);
    ASSERT_TRUE(r) << outside;
    EXPECT_NE(r->status, 200) << outside;
  }
}

TEST_F(DevServerTest, PrintsTelemetryEventByEvent) {
  StartServer(std::nullopt);
  // In these braces a list of pairs that start with a string becomes a JSON object, and the list
  // of two such objects under `olaylar` becomes an array.
  auto res = Post("/api/paket/olay",
                  {{"v", 1},
                   {"installId", "abc"},
                   {"olaylar",
                    {{{"kod", "heartbeat"}, {"surum", "p1-1"}},
                     {{"kod", "sha256"}, {"surum", "embedded"}, {"sebep", "1234abcd"}}}}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(nlohmann::json::parse(res->body)["hata"], 0);
  // One line sums up the batch, then each event has its own, which carries `sebep` when the event
  // has one.
  EXPECT_TRUE(Printed("2 events from install abc"));
  EXPECT_TRUE(Printed("olay heartbeat surum=p1-1"));
  EXPECT_TRUE(Printed("olay sha256 surum=embedded sebep=1234abcd"));
}

TEST_F(DevServerTest, TicketsGetNumbers) {
  StartServer(std::nullopt);
  auto first = Post("/api/destek/kayit", {{"konu", "cokme"}, {"aciklama", "x"}});
  // This path lacks the /api prefix and the body has no `aciklama`. The two numbers are compared
  // only with each other, so the test does not depend on where counting starts.
  auto second = Post("/destek/kayit", {{"konu", "diger"}});
  ASSERT_TRUE(first && second);
  const auto a = nlohmann::json::parse(first->body);
  const auto b = nlohmann::json::parse(second->body);
  EXPECT_EQ(a["hata"], 0);
  EXPECT_NE(a["kayitNo"], b["kayitNo"]);
  EXPECT_TRUE(Printed("konu=cokme"));
}

TEST_F(DevServerTest, AcceptsOnlyTheAnswerCodeOfTheSecret) {
  StartServer("sunucu-sirri");
  const std::string id = "00112233445566778899aabbccddeeff";
  const std::string good = AnswerCode("sunucu-sirri", "4821", id);
  struct Case {
    std::string challenge, kod;
    bool accepted;
  };
  // Each refused case departs from the good one in a single input: another challenge, a code made
  // with another secret, an empty challenge.
  const Case cases[] = {{"4821", good, true},
                        {"4822", good, false},
                        {"4821", AnswerCode("other", "4821", id), false},
                        {"", good, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.challenge + " " + c.kod);
    auto res = Post("/api/destek/kod/dogrula", {{"installId", id},
                                                {"apk", 14},
                                                {"shellBuild", 1},
                                                {"challenge", c.challenge},
                                                {"kod", c.kod}});
    ASSERT_TRUE(res);
    const auto body = nlohmann::json::parse(res->body);
    if (c.accepted) {
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(body["hata"], 0);
      // The 600 is the validitySeconds that StartServer sets.
      EXPECT_EQ(body["gecerlilikSaniye"], 600);
    } else {
      EXPECT_EQ(res->status, 403);
      EXPECT_NE(body["hata"], 0);
    }
  }
}

TEST_F(DevServerTest, WithoutASecretEveryCodeIsRefused) {
  StartServer(std::nullopt);
  const std::string id = "00112233445566778899aabbccddeeff";
  auto res = Post("/api/destek/kod/dogrula",
                  {{"installId", id}, {"challenge", "1111"}, {"kod", AnswerCode("x", "1111", id)}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_TRUE(Printed("no support secret"));
}

TEST_F(DevServerTest, AnswersSingleByteRangesSoADownloadCanResume) {
  StartServer(std::nullopt);
  std::string data(100000, '\0');
  // The repeating alphabet shows a shifted body: byte 99990 is 'u' (99990 % 26 = 20), so the range
  // from there must read "uvwxyzabcd".
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  testkit::WriteFile(pack.Gen() / "content/big-0123456789abcdef.bin", data);
  const std::string path = "/paket/Android/p1/content/big-0123456789abcdef.bin";
  struct Case {
    const char* range;  // the Range header; empty: none
    int status;
    std::size_t first, length;  // of the body, in `data`
    const char* contentRange;
  };
  // Both ends of a range count, so 0-9 is ten bytes, and a lone -5 means the last five. The last
  // valid offset is 99999: a start of 100000 gets 416, while an end of 200000 is only cut.
  const Case cases[] = {
      {"", 200, 0, 100000, ""},
      {"bytes=0-9", 206, 0, 10, "bytes 0-9/100000"},
      {"bytes=99990-", 206, 99990, 10, "bytes 99990-99999/100000"},
      {"bytes=-5", 206, 99995, 5, "bytes 99995-99999/100000"},
      {"bytes=99998-200000", 206, 99998, 2, "bytes 99998-99999/100000"},  // cut at the end
      {"bytes=100000-", 416, 0, 0, "bytes */100000"},
      {"bytes=200000-300000", 416, 0, 0, "bytes */100000"},
      {"bytes=0-1,5-6", 200, 0, 100000, ""},  // a list of ranges: the whole file
  };
  httplib::Client client("127.0.0.1", port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    httplib::Headers headers;
    if (*c.range) headers.emplace("Range", c.range);
    const auto res = client.Get(path.c_str(), headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    // A missing header reads as an empty string, so the 200 cases also check that no Content-Range
    // is sent.
    EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
    if (c.status != 416) {
      EXPECT_EQ(res->body, data.substr(c.first, c.length));
      EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");
    }
  }
  EXPECT_TRUE(Printed("[serve] GET " + path + " 206 (bytes 0-9/100000)"));
  // A HEAD says the size and sends nothing.
  const auto head = client.Head(path.c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "100000");
  EXPECT_TRUE(head->body.empty());
}

TEST_F(DevServerTest, LogsEveryRequestAndServesNoTemporaryFile) {
  StartServer(std::nullopt);
  // The file is really on disk, so the 404 below comes from its name and not from its absence.
  testkit::WriteFile(pack.Gen() / "content/.incoming-1-0", "half");
  httplib::Client client("127.0.0.1", port);
  const auto hidden = client.Get("/paket/Android/p1/content/.incoming-1-0");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->status, 404);
  const auto unknown = client.Post("/api/no/such/endpoint", "{}", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  // An upload to a path that takes none is told the one that does.
  const auto upload = client.Post("/api/avatar/upload", "x", "image/png");
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 404);
  // This only asserts that an answer came; that an empty event list gets 200 is checked by the
  // last log line below.
  ASSERT_TRUE(Post("/api/paket/olay", {{"olaylar", nlohmann::json::array()}}));
  EXPECT_TRUE(
      Printed("[serve] POST /api/avatar/upload 404: no such path on this server; photos "
              "go to POST /api/oyun/profil/avatar/upload"));
  EXPECT_TRUE(Printed("[serve] GET /paket/Android/p1/content/.incoming-1-0 404: no such file"));
  EXPECT_TRUE(Printed("[serve] POST /api/no/such/endpoint 404: no such path on this server"));
  EXPECT_TRUE(Printed("[serve] POST /api/paket/olay 200"));
}

TEST_F(DevServerTest, RefusesAPortAnotherServerListensOn) {
  StartServer(std::nullopt);
  ServeOptions options;
  options.tree = pack.tree();
  options.port = port;
  // Built outside the try block: the refusal is expected from Start, and the constructor must not
  // throw.
  DevServer second(options, [](const std::string&) {});
  try {
    second.Start();
    ADD_FAILURE() << "a second server took port " << port;
  } catch (const PackError& e) {
    EXPECT_NE(std::string(e.what()).find("another program listens there"), std::string::npos);
  }
  // These are the nearest values outside 0 to 65535. Cut to 16 bits, 65536 would turn into 0 and
  // quietly mean any free port.
  for (const int bad : {-1, 65536}) {
    options.port = bad;
    DevServer outOfRange(options, [](const std::string&) {});
    EXPECT_THROW(outOfRange.Start(), PackError) << bad;
  }
  // The first one still answers.
  httplib::Client client("127.0.0.1", port);
  const auto res = client.Get("/paket/Android/p1/manifest.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace zarnovel::pack::testing
