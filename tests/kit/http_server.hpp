#pragma once
// A local HTTP server for tests: listens on a free loopback port in its own
// threads, serves a folder of static files and scripted answers, and records
// every request it receives.
//
//   testkit::HttpServer server;
//   server.Serve(folder);                                   // GET /a/b.txt -> folder/a/b.txt
//   server.Answer("/paket/olay", {.status = 500, .body = "no"});
//   server.Answer("/big", testkit::HttpAnswer::Generated(100 << 20));
//   server.Answer("/slow", {.stall = true});                // never answers (until Stop)
//   server.Answer("/cut", {.body = std::string(1000, 'x'), .dropAfter = 10});
//   server.Answer("/flood", {.endless = true});             // a body that never ends
//   auto request = web.Get(server.url("/paket/olay"));
//   ...
//   EXPECT_EQ(server.requests("/paket/olay").at(0).body, "...");
//
// Scripted answers win over static files; an unknown path gets 404.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarnovel::testkit {

struct RecordedPart {
  std::string name;
  std::string data;
  std::string fileName;
  std::string contentType;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                 // empty for multipart bodies: see `parts`
  std::vector<RecordedPart> parts;  // a multipart/form-data body, part by part
  std::string remoteAddress;
  int remotePort = 0;

  // Case-insensitive; nothing when the header was not sent.
  std::optional<std::string> Header(std::string_view name) const;
};

struct HttpAnswer {
  int status = 200;
  std::string body{};
  std::string contentType = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers{};
  double delaySeconds = 0;  // wait before answering
  bool stall = false;       // never answer: hold the connection until Stop()
  // Announce the full length, send only this many body bytes, then close the connection.
  std::optional<std::size_t> dropAfter{};
  // Send this many body bytes, then hold the connection until Stop().
  std::optional<std::size_t> stallAfter{};
  // A body made on the fly instead of `body`: `generatedSize` bytes of `PatternByte`.
  std::optional<std::uint64_t> generatedSize{};
  // A chunked body of pattern bytes that never ends: the server writes until the
  // client hangs up or Stop() (for bounds that must cut a download short).
  bool endless = false;

  static HttpAnswer Generated(std::uint64_t size);
};

// The bytes of a generated body: a fixed function of the offset, so a test can
// check or hash what it received without holding the whole body.
char PatternByte(std::uint64_t offset);
std::string PatternBytes(std::uint64_t offset, std::size_t size);

// Holds answers back until the test opens it: for reading a client's waiting
// state (or acting while a request is in flight) before the answer can arrive,
// however fast the loopback and however slow the test thread. It opens when it
// goes, so no server thread is left waiting.
//
//   testkit::AnswerGate gate;
//   server.Answer("/x", gate.Hold({.body = "late"}));
//   ...  // the request is in flight and stays so
//   gate.Open();
class AnswerGate {
 public:
  AnswerGate();
  ~AnswerGate();
  AnswerGate(const AnswerGate&) = delete;
  AnswerGate& operator=(const AnswerGate&) = delete;

  void Open();
  // An answer maker for HttpServer::Answer that gives `answer` once the gate is open.
  std::function<HttpAnswer(const RecordedRequest&)> Hold(HttpAnswer answer);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const;

  // Static files: GET and HEAD of "/x/y" read `folder`/x/y (paths with ".." get 404).
  void Serve(std::filesystem::path folder);
  // A scripted answer for one exact path (query ignored), any method.
  void Answer(const std::string& path, HttpAnswer answer);
  // An answer made per request (count attempts, echo the request, ...).
  void Answer(const std::string& path, std::function<HttpAnswer(const RecordedRequest&)> make);
  void Forget(const std::string& path);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& path) const;
  // Distinct client connections that sent at least one request.
  std::size_t connectionCount() const;

  // Releases every stalled answer and stops listening; the destructor does it too.
  void Stop();

  // A loopback port with nothing listening on it (bound once, then closed).
  static int RefusedPort();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace zarnovel::testkit
