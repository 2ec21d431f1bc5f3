/*
 * Runs the web client against a scripted server on loopback and checks what each transfer leaves
 * behind: its result, status code, text, file and counters. Most tests script an answer, create a
 * request, send it and poll until it is done, while a network thread does the transfer; others
 * await it in a routine or block on it from a worker. Options have to be set before sending, and a
 * queued request needs one already sent on the same client. Gates, stalls and cut bodies hold a
 * transfer at a known point, so that aborts, time-outs and shutdown can be tested there.
 */
#include "platform/web.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kit/http_server.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "platform/desktop/curl_web.hpp"
#include "platform/file_util.hpp"
#include "zarnovel/routine.hpp"

namespace zarnovel::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testkit::HttpAnswer;
using testkit::HttpServer;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits in wall time; the network thread does the work meanwhile.
bool WaitFor(const std::function<bool()>& ready, double seconds = 60) {
  const auto start = Clock::now();
  // The condition is tested before the clock, so one that already holds returns without sleeping.
  // It runs on the calling thread with no lock, so whatever it reads must be fit for reading
  // during a transfer.
  while (!ready()) {
    if (SecondsSince(start) > seconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool WaitDone(const WebRequest& request, double seconds = 60) {
  return WaitFor([&] { return request.IsDone(); }, seconds);
}

class WebTest : public ::testing::Test {
 protected:
  testkit::TempDir dir{"zv-web"};
  HttpServer server;
  WebClient web{
      MakeCurlTransport()};  // declared last: its connections close before the server stops

  // Sends a GET and returns the request once it has ended, whatever the result. A timeout of 0
  // leaves the client's own setting in place. A wait that runs out is recorded as a failure, but
  // the request is still returned.
  std::unique_ptr<WebRequest> Fetch(const std::string& url, double timeout = 0) {
    auto request = web.Get(url);
    if (timeout > 0) request->SetTimeout(timeout);
    request->Send();
    EXPECT_TRUE(WaitDone(*request)) << url;
    return request;
  }
};

TEST(WebResultNameTest, NamesEveryKind) {
  const std::vector<std::pair<WebResult, std::string_view>> cases = {
      {WebResult::InProgress, "InProgress"},
      {WebResult::Success, "Success"},
      {WebResult::ConnectionError, "ConnectionError"},
      {WebResult::ProtocolError, "ProtocolError"},
      {WebResult::DataProcessingError, "DataProcessingError"},
  };
  for (const auto& [kind, name] : cases) EXPECT_EQ(WebResultName(kind), name);
}

TEST_F(WebTest, ResultKindsCodesAndBodies) {
  server.Answer("/ok", {.body = "merhaba"});
  server.Answer("/missing", {.status = 404, .body = "yok"});
  server.Answer("/broken", {.status = 500, .body = "patladı"});
  server.Answer("/stall", {.stall = true});
  // The head arrives before the cut, so this case ends as a connection error that nevertheless
  // carries status 200.
  server.Answer("/cut", {.body = std::string(100000, 'x'), .dropAfter = 1000});
  const fs::path local = testkit::WriteFile(dir / "asset.txt", "yerel");
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(HttpServer::RefusedPort()) + "/x";

  // An empty errorHas demands an empty error text; any other value must occur somewhere within it.
  struct Case {
    std::string name;
    std::string url;
    double timeout;
    WebResult result;
    long code;
    std::string text;
    std::string errorHas;
  };
  // A code of 0 means that no HTTP status arrived: the connection failed, the time ran out, or the
  // address was a local file, which succeeds without one.
  const std::vector<Case> cases = {
      {"success", server.url("/ok"), 0, WebResult::Success, 200, "merhaba", ""},
      {"not found keeps its body", server.url("/missing"), 0, WebResult::ProtocolError, 404, "yok",
       "404"},
      {"server error", server.url("/broken"), 0, WebResult::ProtocolError, 500, "patladı", "500"},
      {"refused port", refused, 0, WebResult::ConnectionError, 0, "", "connect"},
      {"unknown host", "http://nonexistent.invalid/x", 0, WebResult::ConnectionError, 0, "",
       "resolve"},
      {"time-out", server.url("/stall"), 0.3, WebResult::ConnectionError, 0, "", "timed out"},
      {"connection dropped mid-body", server.url("/cut"), 0, WebResult::ConnectionError, 200, "",
       "remaining"},
      {"file address", "file://" + local.string(), 0, WebResult::Success, 0, "yerel", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    auto request = Fetch(c.url, c.timeout);
    EXPECT_EQ(request->result(), c.result)
        << WebResultName(request->result()) << ": " << request->error();
    EXPECT_EQ(request->responseCode(), c.code);
    // After a connection error the text is left unchecked, since part of a body may have arrived.
    if (c.result != WebResult::ConnectionError) {
      EXPECT_EQ(request->text(), c.text);
    }
    if (c.errorHas.empty()) {
      EXPECT_EQ(request->error(), "");
    } else {
      EXPECT_THAT(request->error(), HasSubstr(c.errorHas));
    }
    if (c.timeout > 0) {
      // The stalled server never answers: only the time-out can end the request.
      EXPECT_LT(SecondsSince(start), c.timeout + 20);
    }
  }
}

TEST_F(WebTest, RedirectsAreFollowedToTheFinalAnswer) {
  server.Answer("/ok", {.body = "merhaba"});
  server.Answer("/missing", {.status = 404, .body = "yok"});
  // Makes /r301, /r302 and so on, each with a body of its own, so a client that stopped at the
  // redirect would show that body and not the final one.
  for (const int status : {301, 302, 303, 307, 308})
    server.Answer("/r" + std::to_string(status),
                  {.status = status, .body = "taşındı", .headers = {{"Location", "/ok"}}});
  // Two hops: /twice leads to /r302, which leads to /ok.
  server.Answer("/twice", {.status = 301, .headers = {{"Location", "/r302"}}});
  server.Answer("/elsewhere", {.status = 302, .headers = {{"Location", server.url("/ok")}}});
  server.Answer("/to-missing", {.status = 302, .headers = {{"Location", "/missing"}}});
  // Leads to itself, so the transfer can end only when the client gives up; the result is a
  // protocol error with the redirect's own code.
  server.Answer("/loop", {.status = 302, .headers = {{"Location", "/loop"}}});
  server.Answer("/no-location", {.status = 302, .body = "nereye?"});
  server.Answer("/not-modified", {.status = 304});
  const fs::path local = testkit::WriteFile(dir / "secret.txt", "gizli");
  // A redirect from the web to a local file must not be followed. The request ends with the 302,
  // and the file's content must not appear in the text.
  server.Answer("/to-file", {.status = 302, .headers = {{"Location", "file://" + local.string()}}});

  struct Case {
    std::string path;
    WebResult result;
    long code;
    std::string text;
  };
  // Redirects that cannot be completed count as protocol errors, not connection errors, because
  // the server did answer. The text is then the body of the last answer received.
  const std::vector<Case> cases = {
      {"/r301", WebResult::Success, 200, "merhaba"},
      {"/r302", WebResult::Success, 200, "merhaba"},
      {"/r303", WebResult::Success, 200, "merhaba"},
      {"/r307", WebResult::Success, 200, "merhaba"},
      {"/r308", WebResult::Success, 200, "merhaba"},
      {"/twice", WebResult::Success, 200, "merhaba"},
      {"/elsewhere", WebResult::Success, 200, "merhaba"},
      {"/to-missing", WebResult::ProtocolError, 404, "yok"},
      {"/loop", WebResult::ProtocolError, 302, ""},
      {"/no-location", WebResult::ProtocolError, 302, "nereye?"},
      {"/not-modified", WebResult::ProtocolError, 304, ""},
      {"/to-file", WebResult::ProtocolError, 302, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto request = Fetch(server.url(c.path));
    EXPECT_EQ(request->result(), c.result)
        << WebResultName(request->result()) << ": " << request->error();
    EXPECT_EQ(request->responseCode(), c.code);
    EXPECT_EQ(request->text(), c.text);
    EXPECT_THAT(request->text(), Not(HasSubstr("gizli")));
    if (c.result != WebResult::Success) {
      EXPECT_NE(request->error(), "");
    }
  }

  // A file download lands the final answer's body, not the redirect's.
  auto request = web.Get(server.url("/r307"));
  request->DownloadToFile(dir / "moved.bin");
  request->Send();
  ASSERT_TRUE(WaitDone(*request));
  EXPECT_EQ(request->result(), WebResult::Success) << request->error();
  EXPECT_EQ(ReadFile(dir / "moved.bin"), "merhaba");
  // The seven bytes are those of "merhaba"; the redirect's longer body does not enter the length.
  EXPECT_EQ(request->contentLength(), 7u);
}

TEST_F(WebTest, ABodyPastItsBoundEndsTheTransfer) {
  server.Answer("/flood", {.endless = true});
  server.Answer("/exact", HttpAnswer::Generated(100000));
  struct Case {
    std::string name;
    std::string path;
    std::uint64_t bound;
    bool toFile;
    WebResult result;
  };
  // The bound is inclusive: a body of 100000 bytes passes with a bound of 100000 and fails with
  // 99999. The endless body has no end of its own, so only the bound can finish those cases.
  const std::vector<Case> cases = {
      {"endless body to memory", "/flood", 1 << 20, false, WebResult::DataProcessingError},
      {"endless body to a file", "/flood", 1 << 20, true, WebResult::DataProcessingError},
      {"a body of exactly the bound", "/exact", 100000, true, WebResult::Success},
      {"one byte short of the body", "/exact", 99999, false, WebResult::DataProcessingError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / "bounded.bin";
    auto request = web.Get(server.url(c.path));
    request->SetMaxBytes(c.bound);
    if (c.toFile) request->DownloadToFile(target);
    request->Send();
    ASSERT_TRUE(WaitDone(*request));
    EXPECT_EQ(request->result(), c.result) << request->error();
    // Holds for refused bodies too: the counter does not go past the bound even though the server
    // offered more.
    EXPECT_LE(request->downloadedBytes(), c.bound);
    if (c.result == WebResult::DataProcessingError) {
      // The error names the bound, and neither text nor file keeps the part that had arrived.
      EXPECT_THAT(request->error(), HasSubstr(std::to_string(c.bound)));
      EXPECT_EQ(request->text(), "");
      EXPECT_FALSE(fs::exists(target));
    } else if (c.toFile) {
      EXPECT_EQ(fs::file_size(target), c.bound);
    }
    // The cases share one target, so a file left by one would spoil the next one's check that none
    // exists. Removing a missing file is not an error.
    fs::remove(target);
  }
}

TEST_F(WebTest, ProtocolErrorTextIsTheStatusLine) {
  server.Answer("/missing", {.status = 404, .body = "yok"});
  auto request = Fetch(server.url("/missing"));
  // The error is the server's status line, while the body stays available as text.
  EXPECT_EQ(request->error(), "HTTP/1.1 404 Not Found");
}

TEST_F(WebTest, DownloadToFileOutcomes) {
  server.Answer("/ok", {.body = "merhaba"});
  server.Answer("/empty", {.body = ""});
  server.Answer("/big", HttpAnswer::Generated(1 << 20));
  server.Answer("/missing", {.status = 404, .body = "yok"});
  HttpAnswer cut = HttpAnswer::Generated(1 << 20);
  // Cuts the connection after 300000 of 1048576 bytes, when part of the file can already be on
  // disk.
  cut.dropAfter = 300000;
  server.Answer("/cut", cut);

  struct Case {
    std::string name;
    std::string path;
    fs::path target;
    WebResult result;
    bool fileAfter;
    std::optional<std::string> content;  // checked when set
    std::string text;
  };
  // In the disk-full case the target is a device whose writes fail for lack of space. It has to
  // exist afterwards, unlike an ordinary partial file, so the clean-up must not delete something
  // that is not a regular file.
  const std::vector<Case> cases = {
      {"written", "/ok", dir / "ok.bin", WebResult::Success, true, "merhaba", ""},
      {"an empty body still makes a file", "/empty", dir / "empty.bin", WebResult::Success, true,
       "", ""},
      {"missing folder", "/ok", dir / "no" / "such" / "ok.bin", WebResult::DataProcessingError,
       false, std::nullopt, ""},
      {"disk full", "/big", "/dev/full", WebResult::DataProcessingError, true, std::nullopt, ""},
      {"an error answer goes to text, not the file", "/missing", dir / "missing.bin",
       WebResult::ProtocolError, false, std::nullopt, "yok"},
      {"a dropped connection removes the partial file", "/cut", dir / "cut.bin",
       WebResult::ConnectionError, false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen;
    auto request = web.Get(server.url(c.path));
    // The observer collects the chunks in order, to be compared with the file later.
    request->DownloadToFile(c.target,
                            [&](const char* data, std::size_t size) { seen.append(data, size); });
    request->Send();
    ASSERT_TRUE(WaitDone(*request));
    EXPECT_EQ(request->result(), c.result) << request->error();
    EXPECT_EQ(request->text(), c.text);
    if (c.result == WebResult::DataProcessingError) {
      EXPECT_NE(request->error(), "");
    }
    // Only the full device sets this flag; the missing folder is also a DataProcessingError, so
    // the flag is what tells the two apart.
    EXPECT_EQ(request->outOfSpace(), c.target == "/dev/full");
    EXPECT_EQ(fs::exists(c.target), c.fileAfter);
    if (c.content) {
      EXPECT_EQ(ReadFile(c.target), *c.content);
      EXPECT_EQ(seen, *c.content);  // the observer saw exactly what was written
      EXPECT_EQ(request->downloadedBytes(), c.content->size());
      EXPECT_EQ(request->contentLength(), c.content->size());
      EXPECT_EQ(request->downloadProgress(), 1.0f);
    }
    request.reset();  // destroying a finished request leaves its file alone
    EXPECT_EQ(fs::exists(c.target), c.fileAfter);
  }
  struct stat info {};
  // Existing is not enough: the path must still be a character device and not a regular file put
  // in its place.
  ASSERT_EQ(::stat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// One connection answered with bytes written as they are, then closed: for
// answers the scripted server would rewrite (it applies a request's range
// itself).
class CannedAnswer {
 public:
  // Binds without naming a port, so the system picks a free one, and getsockname reads it back for
  // url(). The socket already listens when the constructor returns, so a client may connect before
  // Serve has reached its accept.
  explicit CannedAnswer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CannedAnswer() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown before this ends an accept that is still waiting, so the join also returns when
    // no client ever connected. The listener is closed after the join because the thread uses it.
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file"; }
  // The request's head as it arrived (after the transfer is done).
  std::string request() const { return request_; }

 private:
  void Serve() {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // No connection was accepted, as when the destructor shuts the listener down first.
    if (connection < 0) return;
    char buffer[4096];
    // The head ends at the blank line and may arrive in several reads, so the search covers all
    // that has been collected. A closed or failed connection ends the loop early.
    while (request_.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
    }
    const ssize_t written = ::write(connection, answer_.data(), answer_.size());
    (void)written;
    ::close(connection);
  }

  std::string answer_;
  std::string request_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A download taken up again: the file holds "ABCD" of "ABCDEFGH" and asks for
// the rest. What the server answers decides where the body goes.
TEST_F(WebTest, ResumedDownloadsAppendARangeAndReplaceOnAWholeBody) {
  // The announced length is separate from the body, so a case can cut a transfer: "EF" with length
  // 4 promises two bytes that never come before the connection closes.
  auto answer = [](std::string status, std::string headers, std::string body, std::size_t length) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(length) + "\r\n" +
           headers + "Connection: close\r\n\r\n" + body;
  };
  // Four bytes, from offset 4 to 7, of a file of 8: exactly what is missing after "ABCD".
  const std::string range = "Content-Range: bytes 4-7/8\r\n";
  struct Case {
    std::string name;
    std::string answer;
    bool keepPartial;
    WebResult result;
    std::optional<std::string> file;  // nothing: no file afterwards
    std::uint64_t resumedFrom;
  };
  // The Content-Range header decides, not the status: with the matching range even a 200 is
  // appended, and without one the body replaces the file from its start. A range beginning at 2
  // does not fit the 4 bytes on disk and leaves them as they were.
  const std::vector<Case> cases = {
      {"206 from the offset is appended", answer("206 Partial Content", range, "EFGH", 4), true,
       WebResult::Success, "ABCDEFGH", 4},
      {"a range labelled 200 is appended too", answer("200 OK", range, "EFGH", 4), true,
       WebResult::Success, "ABCDEFGH", 4},
      {"a whole body replaces the part", answer("200 OK", "", "abcdefgh", 8), true,
       WebResult::Success, "abcdefgh", 0},
      {"another range is refused before it touches the file",
       answer("206 Partial Content", "Content-Range: bytes 2-7/8\r\n", "CDEFGH", 6), true,
       WebResult::DataProcessingError, "ABCD", 0},
      {"a cut range keeps what arrived", answer("206 Partial Content", range, "EF", 4), true,
       WebResult::ConnectionError, "ABCDEF", 4},
      {"a cut whole body keeps its own start", answer("200 OK", "", "abc", 8), true,
       WebResult::ConnectionError, "abc", 0},
      {"without keeping, a cut removes the file", answer("206 Partial Content", range, "EF", 4),
       false, WebResult::ConnectionError, std::nullopt, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, as the previous one may have extended, replaced or removed it.
    const fs::path target = testkit::WriteFile(dir / "resumed.bin", "ABCD");
    CannedAnswer canned(c.answer);
    std::string seen;
    auto request = web.Get(canned.url());
    request->DownloadToFile(target,
                            [&](const char* data, std::size_t size) { seen.append(data, size); });
    // Offset 4 is the size of the part on disk and gives the request header "Range: bytes=4-".
    request->ResumeFrom(4);
    if (c.keepPartial) request->KeepPartialFile();
    request->Send();
    ASSERT_TRUE(WaitDone(*request));
    EXPECT_EQ(request->result(), c.result) << request->error();
    EXPECT_EQ(request->resumedFrom(), c.resumedFrom);
    EXPECT_THAT(canned.request(), HasSubstr("\r\nRange: bytes=4-\r\n"));
    EXPECT_EQ(fs::exists(target), c.file.has_value());
    if (c.file) {
      EXPECT_EQ(ReadFile(target), *c.file);
    }
    if (c.result == WebResult::Success) {
      // The observer sees what arrived, not what was there.
      EXPECT_EQ(seen, c.file->substr(c.resumedFrom));
    }
  }
}

TEST_F(WebTest, AfterTheFirstBytesTheChunkObserverFailingIsADataProcessingError) {
  server.Answer("/big", HttpAnswer::Generated(1 << 20));
  auto request = web.Get(server.url("/big"));
  const fs::path target = dir / "big.bin";
  // The exception is thrown inside the transfer, away from the test's own calls. It has to become
  // the request's result, with its message in the error text, and the file goes even though its
  // bytes were written properly.
  request->DownloadToFile(target,
                          [](const char*, std::size_t) { throw std::runtime_error("hash broke"); });
  request->Send();
  ASSERT_TRUE(WaitDone(*request));
  EXPECT_EQ(request->result(), WebResult::DataProcessingError);
  EXPECT_THAT(request->error(), HasSubstr("hash broke"));
  EXPECT_FALSE(fs::exists(target));
}

// The address and the target are taken by value, because a routine outlives the call that started
// it and a reference to a temporary would dangle. The client and the flag are references and must
// outlive the routine.
Routine DownloadInRoutine(WebClient& web, std::string url, fs::path target, bool& finished) {
  auto request = web.Get(std::move(url));
  request->DownloadToFile(std::move(target));
  request->Send();
  // A routine stopped here is destroyed together with its local request, and `finished` stays
  // false.
  co_await *request;
  finished = true;
}

// However a transfer in the middle of a body is ended, the partial file is gone at once.
TEST(WebAbortTest, EndingATransferMidBodyRemovesThePartialFile) {
  testkit::TestPlatform platform;
  testkit::TempDir dir("zv-web");
  HttpServer server;
  HttpAnswer slow = HttpAnswer::Generated(4 << 20);
  // The server sends 256 KiB of the 4 MiB and then holds, so the transfer stays in the middle of
  // the body for as long as the test needs.
  slow.stallAfter = 256 * 1024;
  server.Answer("/slow", slow);
  WebClient& web = platform.engine().web();

  enum class How { Abort, Destroy, StopRoutine };
  for (How how : {How::Abort, How::Destroy, How::StopRoutine}) {
    SCOPED_TRACE(static_cast<int>(how));
    const fs::path target = dir / ("part" + std::to_string(static_cast<int>(how)) + ".bin");
    // True once exactly the bytes sent before the stall are on disk. The error_code form is needed
    // because the file does not exist at first.
    auto hasPartialFile = [&] {
      std::error_code error;
      return fs::file_size(target, error) == 256 * 1024 && !error;
    };
    if (how == How::StopRoutine) {
      Runner runner;
      bool finished = false;
      const RoutineId id =
          runner.Start(DownloadInRoutine(web, server.url("/slow"), target, finished));
      // The routine moves only when ticked, so each turn of the wait ticks the runner before
      // looking at the file.
      ASSERT_TRUE(platform.RunUntilRealtime([&] {
        runner.Tick();
        return hasPartialFile();
      }));
      runner.Stop(id);
      EXPECT_FALSE(finished);
    } else {
      auto request = web.Get(server.url("/slow"));
      request->DownloadToFile(target);
      request->Send();
      // The counter follows the write a moment later, on the network thread.
      ASSERT_TRUE(
          WaitFor([&] { return hasPartialFile() && request->downloadedBytes() == 256u * 1024; }));
      EXPECT_FALSE(request->IsDone());
      EXPECT_EQ(request->downloadedBytes(), 256u * 1024);
      // 256 KiB of 4096 KiB is 1/16 = 0.0625.
      EXPECT_NEAR(request->downloadProgress(), 0.0625, 1e-6);
      if (how == How::Abort) {
        // The abort takes effect within the call: the request is done, with its result and error
        // set, as soon as it returns.
        request->Abort();
        EXPECT_TRUE(request->IsDone());
        EXPECT_EQ(request->result(), WebResult::ConnectionError);
        EXPECT_EQ(request->error(), "Request aborted");
      } else {
        request.reset();
      }
    }
    // Checked without waiting, since the file has to be gone when the abort, destruction or stop
    // returns.
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(WebTest, TestServerServesAFolderAndNothingOutsideIt) {
  testkit::WriteFile(dir / "site" / "hot" / "p1" / "list.txt", "a\nb\n");
  testkit::WriteFile(dir / "secret.txt", "gizli");
  server.Serve(dir / "site");
  server.Answer("/hot/p1/list.txt", {.body = "scripted"});
  // With the scripted answer forgotten, the same path falls back to the file in the folder, so the
  // first case expects its content and not "scripted".
  server.Forget("/hot/p1/list.txt");  // scripted answers win until forgotten
  struct Case {
    std::string path;
    long code;
    std::string text;
  };
  // Written percent-encoded, %2e%2e stands for "..", so this path would lead to the file beside
  // the served folder if it were decoded and followed. A folder itself is answered with 404, not a
  // listing.
  const std::vector<Case> cases = {
      {"/hot/p1/list.txt", 200, "a\nb\n"},
      {"/hot/p1/none.txt", 404, ""},
      {"/hot", 404, ""},
      {"/%2e%2e/secret.txt", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto request = Fetch(server.url(c.path));
    EXPECT_EQ(request->responseCode(), c.code);
    if (c.code == 200) {
      EXPECT_EQ(request->text(), c.text);
    }
  }
}

TEST_F(WebTest, SequentialRequestsReuseOneConnection) {
  server.Answer("/n", {.body = "1"});
  // Fetch waits for each request to end, so the next can take over the idle connection.
  for (int i = 0; i < 6; ++i) {
    auto request = Fetch(server.url("/n"));
    ASSERT_EQ(request->result(), WebResult::Success);
  }
  EXPECT_EQ(server.requests("/n").size(), 6u);
  // Counted on both sides: the server accepted one connection and the client opened one.
  EXPECT_EQ(server.connectionCount(), 1u);
  EXPECT_EQ(web.connectionsOpened(), 1u);
}

// A worker that acts on an outcome at once blocks on it rather than polling:
// the wait ends with the outcome (an abort is one), or false when the worker is
// asked to stop, the request still under way.
TEST_F(WebTest, AnotherThreadWaitsForTheOutcome) {
  testkit::AnswerGate gate;
  server.Answer("/late", gate.Hold({.body = "late"}));
  auto request = web.Get(server.url("/late"));
  // Waiting on a request that was not sent is refused at once with a logic_error.
  EXPECT_THROW(request->WaitDone({}), std::logic_error) << "never sent, it would never end";
  request->Send();

  std::stop_source stopper;
  // Starts at -1 so that a worker that stored nothing is not mistaken for one that was told to
  // stop, which gives 0.
  std::atomic<int> stopped = -1;
  std::thread worker([&] { stopped = request->WaitDone(stopper.get_token()) ? 1 : 0; });
  // The stop may come before or during the wait; both must end it with false and leave the request
  // running.
  stopper.request_stop();
  worker.join();
  EXPECT_EQ(stopped, 0);
  EXPECT_FALSE(request->IsDone());

  std::atomic<bool> waited = false;
  // The first worker has been joined, so the thread object can take a new one. This wait has no
  // stop token to end it: the answer released by the gate does.
  worker = std::thread([&] { waited = request->WaitDone({}); });
  gate.Open();
  worker.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(request->text(), "late");

  server.Answer("/never", {.stall = true});
  auto stalled = web.Get(server.url("/never"));
  stalled->Send();
  waited = false;
  worker = std::thread([&] { waited = stalled->WaitDone({}); });
  // Whether the abort comes before or during the worker's wait, the result is true, because an
  // aborted request has an outcome.
  stalled->Abort();
  worker.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(stalled->result(), WebResult::ConnectionError);
}

// A request queued behind another starts on the network thread as soon as the
// first succeeds, with nobody polling, on the same connection; its time-out
// counts from its own start, not from when it was queued.
TEST_F(WebTest, QueuedRequestsRunBackToBackOnOneConnection) {
  // The wait of 4 seconds is longer than the second request's time-out of 2, so a clock started at
  // queueing would run out before that request was sent.
  server.Answer("/slow", {.body = "first", .delaySeconds = 4});
  server.Answer("/a", {.body = "second"});
  server.Answer("/b", {.body = "third"});
  auto first = web.Get(server.url("/slow"));
  first->Send();
  auto second = web.Get(server.url("/a"));
  second->SetTimeout(2);  // shorter than the first one's wait
  second->DownloadToFile(dir.path() / "a.bin");
  second->SendAfter(*first);
  auto third = web.Get(server.url("/b"));
  third->SendAfter(*second);
  // Waiting for the last is enough, as it cannot start until the two before it have succeeded.
  ASSERT_TRUE(WaitDone(*third));
  EXPECT_TRUE(first->IsDone());
  for (const auto* request : {first.get(), second.get(), third.get()})
    EXPECT_EQ(request->result(), WebResult::Success) << request->url() << " " << request->error();
  EXPECT_EQ(platform::ReadFile(dir.path() / "a.bin"), "second");
  EXPECT_EQ(third->text(), "third");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/slow");
  EXPECT_EQ(seen[1].path, "/a");
  EXPECT_EQ(seen[2].path, "/b");
  EXPECT_EQ(server.connectionCount(), 1u);
  EXPECT_EQ(web.connectionsOpened(), 1u);
}

// Whatever ends the first request other than success, the one queued behind it
// (and the one behind that) never reaches the server.
TEST_F(WebTest, QueuedRequestIsNotSentWhenTheOneBeforeFails) {
  struct Case {
    const char* name;
    HttpAnswer answer;
    bool abortFirst;
    WebResult firstResult;
  };
  const Case cases[] = {
      {"not found", {.status = 404, .body = "no"}, false, WebResult::ProtocolError},
      {"dropped mid-body",
       {.body = std::string(4000, 'x'), .dropAfter = 100},
       false,
       WebResult::ConnectionError},
      {"aborted by its owner", {.body = "late", .stall = true}, true, WebResult::ConnectionError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.Answer("/first", c.answer);
    server.Answer("/next", {.body = "next"});
    // The server's log runs on across the cases, so the count is compared with its value at the
    // start of this one.
    const auto before = server.requests("/next").size();
    auto first = web.Get(server.url("/first"));
    first->Send();
    auto next = web.Get(server.url("/next"));
    next->DownloadToFile(dir.path() / "next.bin");
    next->SendAfter(*first);
    auto last = web.Get(server.url("/next"));
    // Queued behind a request that is itself still waiting, so the failure has to pass down the
    // whole chain.
    last->SendAfter(*next);
    // Aborted after the queue is built, so the two waiting requests must be told of it.
    if (c.abortFirst) first->Abort();
    ASSERT_TRUE(WaitDone(*last));
    ASSERT_TRUE(WaitDone(*next));
    EXPECT_EQ(first->result(), c.firstResult);
    EXPECT_EQ(next->result(), WebResult::ConnectionError);
    // The text tells a request that was held back from one that failed on the network, though both
    // are connection errors.
    EXPECT_THAT(next->error(), StartsWith("Request not sent"));
    EXPECT_EQ(last->result(), WebResult::ConnectionError);
    EXPECT_FALSE(fs::exists(dir.path() / "next.bin"));
    EXPECT_EQ(server.requests("/next").size(), before);
  }
}

// The body of the first arrives whole, but cannot be written: the one queued
// behind it (which may have started meanwhile) fails too and leaves no file.
TEST_F(WebTest, QueuedRequestFailsWhenTheOneBeforeCannotBeWritten) {
  server.Answer("/first", {.body = std::string(3000, 'f')});
  server.Answer("/next", HttpAnswer::Generated(256 * 1024));
  auto first = web.Get(server.url("/first"));
  // The transfer itself succeeds and only the writing fails, so the failure may be known after the
  // next request has begun.
  first->DownloadToFile("/dev/full");
  first->Send();
  auto next = web.Get(server.url("/next"));
  next->DownloadToFile(dir.path() / "next.bin");
  next->SendAfter(*first);
  ASSERT_TRUE(WaitDone(*next));
  ASSERT_TRUE(WaitDone(*first));
  EXPECT_EQ(first->result(), WebResult::DataProcessingError);
  EXPECT_TRUE(first->outOfSpace());
  // The server's log is not checked here, since the second request may have reached it; what
  // counts is that it fails and leaves no file.
  EXPECT_EQ(next->result(), WebResult::ConnectionError);
  EXPECT_THAT(next->error(), StartsWith("Request not sent"));
  EXPECT_FALSE(fs::exists(dir.path() / "next.bin"));
}

TEST_F(WebTest, QueuedRequestAbortedWhileWaitingIsNeverSent) {
  testkit::AnswerGate gate;
  // The gate keeps the first request unfinished until the second is aborted, so the second cannot
  // start before that.
  server.Answer("/first", gate.Hold({.body = "first"}));
  server.Answer("/next", {.body = "next"});
  auto first = web.Get(server.url("/first"));
  first->Send();
  auto next = web.Get(server.url("/next"));
  next->SendAfter(*first);
  next->Abort();
  EXPECT_TRUE(next->IsDone());
  gate.Open();
  ASSERT_TRUE(WaitDone(*first));
  EXPECT_EQ(first->result(), WebResult::Success);
  // Give the network thread a turn after the first ended.
  auto probe = Fetch(server.url("/first"));
  EXPECT_TRUE(server.requests("/next").empty());
  EXPECT_EQ(next->error(), "Request aborted");

  auto unsent = web.Get(server.url("/first"));
  auto behind = web.Get(server.url("/next"));
  // There is nothing to wait for behind a request that was not sent, so queueing there is an error
  // in use.
  EXPECT_THROW(behind->SendAfter(*unsent), std::logic_error);
  WebClient other{MakeCurlTransport()};
  auto foreign = other.Get(server.url("/next"));
  // Requests can be queued only behind one of the same client; the first has already ended here,
  // and it is still refused.
  EXPECT_THROW(foreign->SendAfter(*first), std::invalid_argument);
}

TEST_F(WebTest, RequestAndResponseHeadersArrive) {
  server.Answer("/h",
                {.body = "ok",
                 .headers = {{"X-Paket", "p1-abc"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}});
  auto request = web.Get(server.url("/h"));
  request->SetRequestHeader("Cache-Control", "no-store");
  request->SetRequestHeader("cache-control", "no-cache");  // same header, replaced
  request->SetRequestHeader("Authorization", "Bearer t0k3n");
  // Names are compared without regard to case, both when a value replaces another and when it is
  // looked up.
  EXPECT_EQ(request->RequestHeader("CACHE-CONTROL"), "no-cache");
  EXPECT_EQ(request->RequestHeader("X-None"), std::nullopt);
  request->Send();
  ASSERT_TRUE(WaitDone(*request));
  ASSERT_EQ(request->result(), WebResult::Success);

  const auto received = server.requests("/h").at(0);
  EXPECT_EQ(received.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(received.Header("Authorization"), "Bearer t0k3n");
  // One header must arrive, not two: the second setting replaced the first.
  EXPECT_EQ(std::count_if(received.headers.begin(), received.headers.end(),
                          [](const auto& h) { return h.first == "Cache-Control"; }),
            1);
  EXPECT_EQ(request->ResponseHeader("x-paket"), "p1-abc");
  // Repeated response headers are joined with a comma and a space in order of arrival.
  EXPECT_EQ(request->ResponseHeader("Set-Cookie"), "a=1, b=2");
  EXPECT_EQ(request->ResponseHeader("X-None"), std::nullopt);
}

TEST_F(WebTest, HeadersAndMethodsThatWouldBreakTheRequestLineAreRefused) {
  auto request = web.Get(server.url("/h"));
  // Each pair would change the shape of the request: an empty name, a space or colon in the name,
  // and a line break or NUL in the value. The NUL case gives its length, since the literal would
  // otherwise end at "a".
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "v"},        {"X Bad", "v"},
      {"X-Bad:", "v"},  {"X-Ok", "a\r\nX-Injected: 1"},
      {"X-Ok", "a\nb"}, {"X-Ok", std::string("a\0b", 3)},
  };
  for (const auto& [name, value] : bad)
    EXPECT_THROW(request->SetRequestHeader(name, value), std::invalid_argument) << name;
  // The method stands first on the request line, so a space or line break in it would add parts to
  // that line or begin a new one. It is refused when the request is created.
  for (const std::string method : {"", "GE T", "GET\r\nX: 1"})
    EXPECT_THROW(web.Create(method, server.url("/h")), std::invalid_argument) << method;
}

TEST_F(WebTest, SettingAfterSendIsAnError) {
  server.Answer("/h", {.body = "ok"});
  auto request = web.Get(server.url("/h"));
  request->Send();
  EXPECT_THROW(request->SetRequestHeader("X-Late", "1"), std::logic_error);
  EXPECT_THROW(request->SetTimeout(3), std::logic_error);
  ASSERT_TRUE(WaitDone(*request));
  // Looked at after the request is done, so the server has logged it. The refused header must not
  // have slipped into the request that was under way.
  EXPECT_FALSE(server.requests("/h").at(0).Header("X-Late"));
}

TEST_F(WebTest, UploadsArriveAsSent) {
  server.Answer("/up", {.body = "ok"});
  // The length is given because the first byte is NUL, at which a plain literal would end.
  const std::string binary("\x00\x01\xff\xfe zarnovel \r\n", 15);
  const std::string json = R"({"olay":"başladı","surum":"p1-ğüş"})";
  // An empty parts list means that the body is compared byte for byte; otherwise the parts are
  // compared and the body and contentType fields are not used.
  struct Case {
    std::string name;
    std::string method;
    std::function<void(WebRequest&)> prepare;
    std::string body;
    std::optional<std::string> contentType;
    std::vector<testkit::RecordedPart> parts;
  };
  const std::vector<Case> cases = {
      {"raw JSON POST",
       "POST",
       [&](WebRequest& r) { r.SetUploadRaw(json, "application/json"); },
       json,
       "application/json",
       {}},
      {"raw binary PUT",
       "PUT",
       [&](WebRequest& r) { r.SetUploadRaw(binary, "application/octet-stream"); },
       binary,
       "application/octet-stream",
       {}},
      {"bare POST sends an empty body and no form type",
       "POST",
       [](WebRequest&) {},
       "",
       std::nullopt,
       {}},
      {"header set by the caller wins",
       "POST",
       [&](WebRequest& r) {
         // Set before the upload names its own type, so the test also shows that the later call
         // does not overwrite the caller's header.
         r.SetRequestHeader("Content-Type", "text/plain; charset=utf-8");
         r.SetUploadRaw("metin", "application/json");
       },
       "metin",
       "text/plain; charset=utf-8",
       {}},
      {"multipart form",
       "POST",
       [&](WebRequest& r) {
         r.SetMultipart({{"file", binary, "avatar.png", "image/png"}, {"not", "merhaba", "", ""}});
       },
       "",
       std::nullopt,
       {{"file", binary, "avatar.png", "image/png"}, {"not", "merhaba", "", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = server.requests("/up").size();
    auto request = web.Create(c.method, server.url("/up"));
    c.prepare(*request);
    request->Send();
    ASSERT_TRUE(WaitDone(*request));
    ASSERT_EQ(request->result(), WebResult::Success) << request->error();
    const auto all = server.requests("/up");
    ASSERT_EQ(all.size(), before + 1);
    const auto& got = all.back();
    EXPECT_EQ(got.method, c.method);
    // An Expect header would make the client pause for the server's go-ahead before sending the
    // body, so it must be absent whatever the size.
    EXPECT_EQ(got.Header("Expect"), std::nullopt);
    if (c.parts.empty()) {
      EXPECT_EQ(got.body, c.body);
      // The length counts bytes, not characters, which matters for the JSON case with its Turkish
      // letters.
      EXPECT_EQ(got.Header("Content-Length"), std::to_string(c.body.size()));
      EXPECT_EQ(got.Header("Content-Type"), c.contentType);
      continue;
    }
    // The boundary is made by the client, so only the start of the header can be compared.
    EXPECT_THAT(got.Header("Content-Type").value_or(""),
                StartsWith("multipart/form-data; boundary="));
    ASSERT_EQ(got.parts.size(), c.parts.size());
    for (const auto& want : c.parts) {
      // Parts are matched by name, so the order in which they arrive is not checked.
      const auto found = std::find_if(got.parts.begin(), got.parts.end(),
                                      [&](const auto& p) { return p.name == want.name; });
      ASSERT_NE(found, got.parts.end()) << want.name;
      EXPECT_EQ(found->data, want.data);
      EXPECT_EQ(found->fileName, want.fileName);
      EXPECT_EQ(found->contentType, want.contentType);
    }
  }
}

Routine FetchText(WebClient& web, std::string url, std::string& text, int& resumedAtFrame,
                  int& frame) {
  auto request = web.Get(std::move(url));
  request->Send();
  co_await *request;
  // Notes the frame on which the routine goes on. It is copied out, like the text, because the
  // request goes away with the routine.
  resumedAtFrame = frame;
  text = request->text();
}

TEST(WebRoutineTest, AwaitingARequestResumesTheRoutineOnAFrameAfterItIsDone) {
  testkit::TestPlatform platform;
  HttpServer server;
  testkit::AnswerGate gate;
  server.Answer("/slow", gate.Hold({.body = "geldi"}));
  Runner runner;
  std::string text;
  int resumedAt = -1;
  int frame = 0;
  // Start runs the routine up to its co_await, so the request is already sent when it returns.
  runner.Start(FetchText(platform.engine().web(), server.url("/slow"), text, resumedAt, frame));
  EXPECT_EQ(resumedAt, -1);  // the first step only sent the request
  ASSERT_TRUE(platform.RunUntilRealtime([&] {
    ++frame;
    runner.Tick();
    // The gate opens after the tick of frame 5, so the answer can resume the routine on frame 6 at
    // the earliest, which is why the last check demands more than 5.
    if (frame == 5) gate.Open();
    return resumedAt >= 0;
  }));
  EXPECT_EQ(text, "geldi");
  EXPECT_GT(resumedAt, 5);  // frames went on while the server was waiting
}

TEST(WebClientShutdownTest, InFlightRequestsEndAsAbortedWithoutWaitingForTheNetwork) {
  testkit::TempDir dir("zv-web");
  HttpServer server;
  server.Answer("/stall", {.stall = true});
  HttpAnswer slow = HttpAnswer::Generated(4 << 20);
  slow.stallAfter = 64 * 1024;
  server.Answer("/slow", slow);
  const fs::path target = dir / "slow.bin";

  auto web = MakeCurlWebClient();
  auto stalled = web->Get(server.url("/stall"));
  stalled->Send();
  auto download = web->Get(server.url("/slow"));
  download->DownloadToFile(target);
  download->Send();
  auto unsent = web->Get(server.url("/stall"));
  // Both transfers must really be under way before the client goes: one has written bytes, the
  // other has reached the server and waits for an answer.
  ASSERT_TRUE(WaitFor(
      [&] { return download->downloadedBytes() > 0 && server.requests("/stall").size() == 1; }));

  const auto start = Clock::now();
  // The requests outlive their client. Its destructor must end them as connection errors, so that
  // their owners can still ask for the result afterwards.
  web.reset();
  // The stalled answers hold until the server stops: waiting for them would hang.
  EXPECT_LT(SecondsSince(start), 10.0);
  for (const auto* request : {stalled.get(), download.get()}) {
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(request->result(), WebResult::ConnectionError);
  }
  // Shutdown removes the partial file just as an abort does.
  EXPECT_FALSE(fs::exists(target));
  unsent->Send();  // the client is gone: it fails at once instead of hanging
  EXPECT_TRUE(unsent->IsDone());
  EXPECT_EQ(unsent->result(), WebResult::ConnectionError);
}

// Many transfers at once, polled from the main thread and watched from another.
TEST(WebClientConcurrency, ParallelTransfersPollersAndAborts) {
  testkit::TempDir dir("zv-web");
  HttpServer server;
  constexpr std::size_t kSize = 512 * 1024;
  server.Answer("/g", HttpAnswer::Generated(kSize));
  HttpAnswer slow = HttpAnswer::Generated(kSize);
  slow.stallAfter = 32 * 1024;
  server.Answer("/slow", slow);
  WebClient web{MakeCurlTransport()};

  constexpr int kCount = 12;
  std::vector<std::unique_ptr<WebRequest>> requests;
  // Each counter is allocated separately, because an atomic cannot be moved when the vector grows
  // and the observer keeps its address.
  std::vector<std::unique_ptr<std::atomic<std::uint64_t>>> observed;
  for (int i = 0; i < kCount; ++i) {
    observed.push_back(std::make_unique<std::atomic<std::uint64_t>>(0));
    // Requests 3, 7 and 11 take the stalling answer. They are odd, so they go to memory; the even
    // ones go to files, and 1, 5 and 9 are whole bodies in memory.
    auto request = web.Get(server.url(i % 4 == 3 ? "/slow" : "/g"));
    if (i % 2 == 0) {
      auto* count = observed.back().get();
      request->DownloadToFile(dir / ("f" + std::to_string(i)),
                              [count](const char*, std::size_t n) { *count += n; });
    }
    request->Send();
    requests.push_back(std::move(request));
  }
  std::atomic<bool> stop{false};
  // Reads the counters while the network thread changes them. The vector itself is complete before
  // the watcher starts and is not changed while it runs.
  std::thread watcher([&] {
    while (!stop.load()) {
      for (const auto& request : requests) {
        const float progress = request->downloadProgress();
        EXPECT_GE(progress, 0.0f);
        EXPECT_LE(progress, 1.0f);
        EXPECT_LE(request->downloadedBytes(), kSize);
      }
      std::this_thread::yield();
    }
  });
  for (int i = 3; i < kCount; i += 4) {
    // Each stalling request is aborted after its 32 KiB have arrived, so the abort hits a transfer
    // in the middle of its body.
    ASSERT_TRUE(WaitFor([&] { return requests[i]->downloadedBytes() >= 32 * 1024; }));
    requests[i]->Abort();
  }
  for (const auto& request : requests) ASSERT_TRUE(WaitDone(*request));
  stop = true;
  // The watcher is joined before the results are read, so it no longer touches the requests.
  watcher.join();

  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    const fs::path file = dir / ("f" + std::to_string(i));
    if (i % 4 == 3) {
      EXPECT_EQ(requests[i]->result(), WebResult::ConnectionError);
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    ASSERT_EQ(requests[i]->result(), WebResult::Success) << requests[i]->error();
    if (i % 2 == 0) {
      EXPECT_EQ(ReadFile(file), testkit::PatternBytes(0, kSize));
      // The observer's byte count must match the whole file, so no chunk was lost or reported
      // twice while the transfers ran side by side.
      EXPECT_EQ(observed[i]->load(), kSize);
    } else {
      EXPECT_EQ(requests[i]->text(), testkit::PatternBytes(0, kSize));
    }
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces sanitizers with these macros and Clang through __has_feature. That query sits in
// an #if of its own because a compiler without it could not parse the call.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Peak resident memory of this process in KiB since the last ResetPeakRss().
std::optional<long> PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The six characters of "VmHWM:" are cut off; stol then skips the blanks and stops at " kB". If
  // the line is absent the result is nothing.
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));  // "VmHWM:  1234 kB"
  return std::nullopt;
}

// Writing 5 to clear_refs makes Linux reset the peak to the present use, so earlier tests in the
// same process do not count. The flush pushes the write out before returning, and its failure
// gives false.
bool ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

// Results are handed out through references, which must outlive the routine, because the request
// is destroyed when it ends. `finished` is set last, so whoever sees it true finds the other two
// filled in.
Routine DownloadLarge(WebClient& web, std::string url, fs::path target,
                      std::function<void(const char*, std::size_t)> onChunk, WebResult& result,
                      std::string& error, bool& finished) {
  auto request = web.Get(std::move(url));
  // Longer than the 240 seconds the test loop allows, so on a slow machine the loop gives up
  // before the transfer times out.
  request->SetTimeout(300);
  request->DownloadToFile(std::move(target), std::move(onChunk));
  request->Send();
  co_await *request;
  result = request->result();
  error = request->error();
  finished = true;
}

// The whole process (server included) stays small while 100 MiB stream to disk,
// and the main thread keeps its frames short meanwhile.
TEST(WebLargeDownloadTest, HundredMiBToFileKeepsFramesShortAndMemorySmall) {
  constexpr std::uint64_t kSize = 100ull << 20;
  testkit::TempDir dir("zv-web-large");
  const fs::path target = dir / "big.bin";
  testkit::TestPlatform platform;
  HttpServer server;
  server.Answer("/big", HttpAnswer::Generated(kSize));
  const bool peakReset = ResetPeakRss();

  std::uint64_t offset = 0;  // network thread only
  std::atomic<bool> mismatch{false};
  // Compares every byte with the pattern at its place in the whole body, so a lost, repeated or
  // swapped chunk shows up without holding 100 MiB for comparison. The lambda captures by
  // reference, so copies of it advance the same offset.
  auto check = [&](const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
      if (data[i] != testkit::PatternByte(offset + i)) mismatch = true;
    offset += size;
  };
  WebResult result = WebResult::InProgress;
  std::string error;
  bool finished = false;
  Runner runner;
  runner.Start(DownloadLarge(platform.engine().web(), server.url("/big"), target, check, result,
                             error, finished));

  const auto start = Clock::now();
  double longestFrame = 0;
  long frames = 0;
  while (!finished && SecondsSince(start) < 240) {
    const auto frameStart = Clock::now();
    platform.RunFrames(1);
    runner.Tick();
    // Measured before the sleep, so the 4 ms pause is not counted as frame work.
    longestFrame = std::max(longestFrame, SecondsSince(frameStart));
    ++frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  const double seconds = SecondsSince(start);
  // Read before the checks and the printing, so that it covers the download and little else.
  const auto peak = PeakRssKiB();

  ASSERT_TRUE(finished);
  ASSERT_EQ(result, WebResult::Success) << error;
  EXPECT_FALSE(mismatch.load());
  EXPECT_EQ(fs::file_size(target), kSize);
  std::cout << "100 MiB in " << seconds << " s (" << (100.0 / seconds) << " MiB/s), " << frames
            << " frames, longest frame work " << longestFrame * 1000 << " ms, peak RSS "
            << (peak ? *peak / 1024.0 : -1) << " MiB" << (peakReset ? "" : " (peak not reset)")
            << "\n";
  RecordProperty("longest_frame_ms", std::to_string(longestFrame * 1000));
  // A frame that waited on the transfer would take as long as the transfer (seconds);
  // the bound leaves room for a busy machine that takes the thread away for a while.
  EXPECT_LT(longestFrame, 0.5);
  // Sanitizers add much memory of their own, so the bound applies only without them. It is 30 MiB
  // for a body of 100 MiB, which a client or server holding the whole body could not meet.
  if (!kSanitized) {
    ASSERT_TRUE(peak.has_value());
    EXPECT_LT(*peak, 30 * 1024) << "peak RSS in KiB";
    RecordProperty("peak_rss_kib", std::to_string(*peak));
  }
}

}  // namespace
}  // namespace zarnovel::platform
