#pragma once
// An HTTP server for clients that cannot be trusted to behave: every request
// must arrive whole within a deadline and a byte budget, bodies are read by the
// handler (after it has checked whatever it checks first) within a bound that
// holds after any content encoding is undone, and each connection has a thread
// of its own, so slow clients hold only their own connections.

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnovel::pack {

struct ConnectionLimits {
  // From the first byte of a request to its last (headers and body).
  std::chrono::milliseconds requestDeadline{30000};
  // A silence this long inside a request ends it too.
  std::chrono::milliseconds readTimeout{5000};
  // Bytes on the wire per request, whatever the framing; bodies have their own bounds.
  std::size_t requestBytes = 16 * 1024 * 1024;
  // Connections served at once; further ones wait to be accepted.
  int maxConnections = 256;
};

class BoundedServer : public httplib::Server {
 public:
  explicit BoundedServer(ConnectionLimits limits = {});

  // Binds `port` on `host` (0: any free one) and returns it, or -1 when another
  // program listens there. Only SO_REUSEADDR is set: a port another server
  // listens on must be refused, which SO_REUSEPORT (the library's default)
  // would let both share.
  int Bind(const std::string& host, int port);

  // A route that takes a body, and the most bytes its body may hold once decoded.
  // A body sent anywhere else is answered 404, one declared longer than its
  // bound 413, before a byte of it is read; `tooLarge` is that answer's JSON body in the
  // route's own words (empty: a general one).
  void AllowBody(const std::string& method, const std::string& path, std::size_t bound,
                 std::string tooLarge = {});

  // Called from a handler: the connection ends once this answer is sent (the rest
  // of the request's body is never read).
  static void CloseAfterAnswer();

 private:
  bool process_and_close_socket(socket_t sock) override;
  std::optional<httplib::Server::HandlerResponse> Refuse(const httplib::Request& req,
                                                         httplib::Response& res) const;

  ConnectionLimits limits_;
  struct Body {
    std::string method, path;
    std::size_t bound;
    std::string tooLarge;
  };
  const Body* BodyOf(const httplib::Request& req) const;
  std::vector<Body> bodies_;
};

// A decimal number of at most 19 digits and nothing else (a header's value).
std::optional<std::uint64_t> ParseDecimal(std::string_view text);

enum class BodyRead { Read, TooLarge, Unsupported, Broken, Late };

// Reads a request's body through the content reader, decoded, into `body`; stops
// at the first byte past `bound`.
BodyRead ReadBody(const httplib::Request& req, const httplib::ContentReader& reader,
                  std::size_t bound, std::string& body);

// Reads a multipart form within `bound` bytes of parts.
BodyRead ReadForm(const httplib::Request& req, const httplib::ContentReader& reader,
                  std::size_t bound, httplib::MultipartFormDataItems& form);

// The status a failed read is answered with (413, 415, 400 or 408); the connection
// is closed after the answer.
int RefusalStatus(BodyRead result);

}  // namespace zarnovel::pack
