#include "pack/dev_server.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "pack/answer_code.hpp"
#include "pack/bounded_http.hpp"
#include "pack/console_escape.hpp"
#include "pack/pack_error.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::pack {

struct DevServer::State {
  ServeOptions options;
  LineSink sink;
  std::unique_ptr<BoundedServer> server;
  std::thread thread;
  // Guards sink: requests are handled in parallel, and their lines must not enter it at the same
  // time.
  std::mutex print_mutex;
  std::atomic<int> tickets{0};
  std::unique_ptr<DevAvatarApi> avatar;
  // Set by Stop and read by the file streams, which otherwise would run to the end of their file.
  std::atomic<bool> stopping{false};

  void Print(const std::string& line) {
    std::lock_guard lock(print_mutex);
    sink(line);
  }
  using BodyHandler = void (State::*)(const std::string& body, httplib::Response& res);
  void PostJson(const std::string& path, const char* name, BodyHandler handler);
  void Telemetry(const std::string& body, httplib::Response& res);
  void Ticket(const std::string& body, httplib::Response& res);
  void CodeCheck(const std::string& body, httplib::Response& res);
  void ServeFile(const std::filesystem::path& folder, const std::string& rel,
                 const httplib::Request& req, httplib::Response& res);
  void Log(const httplib::Request& req, const httplib::Response& res);
};

namespace {

// A member of a client's JSON as it is printed: escaped, on one line.
std::string Text(const nlohmann::json& j, const char* member) {
  if (!j.is_object() || !j.contains(member)) return "";
  const auto& v = j.at(member);
  return EscapeForConsole(v.is_string()
                              ? v.get<std::string>()
                              : v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Largest JSON body of the API: a ticket with its diagnostics and both
// generations of every log channel fits well within it.
constexpr std::size_t kJsonBodyMax = 4 * 1024 * 1024;

void Json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

constexpr std::size_t kChunk = 64 * 1024;
// Travels from TreeFile to Log in the X-Zarnovel-Reason header, so the log can tell a missing file
// from an unknown route.
constexpr const char* kNoSuchFile = "no such file in the tree";

// A path under the tree that cannot climb out of it: no empty, "." or ".."
// pieces, no backslash, and no dot files (temporary files are never served).
bool SafeTreePath(const std::string& rel) {
  // A NUL is refused because the path later goes to open as a C string, which would end there.
  if (rel.empty() || rel.find('\\') != std::string::npos || rel.find('\0') != std::string::npos)
    return false;
  std::size_t start = 0;
  // The <= lets a trailing slash produce one more, empty piece: for "a/" the second round starts
  // at 2, the length, and refuses the path. For "a/b" the start moves from 2 to 4 and the loop
  // ends.
  while (start <= rel.size()) {
    const std::size_t slash = std::min(rel.find('/', start), rel.size());
    const std::string piece = rel.substr(start, slash - start);
    if (piece.empty() || piece.front() == '.') return false;
    start = slash + 1;
  }
  return true;
}

// One byte range of a file of `size` bytes, from a Range header.
struct ByteRange {
  bool whole = true;  // no range, or one this server answers with the whole file
  bool satisfiable = true;
  std::uint64_t first = 0, length = 0;
};

// Single ranges "bytes=A-B", "bytes=A-" and "bytes=-N". A list of ranges or a
// form this server does not know is answered with the whole file, as HTTP allows.
ByteRange ParseRange(const std::string& header, std::uint64_t size) {
  ByteRange r;
  r.length = size;
  constexpr std::string_view unit = "bytes=";
  if (!header.starts_with(unit) || header.find(',') != std::string::npos) return r;
  const std::string_view spec = std::string_view(header).substr(unit.size());
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return r;
  const auto a = ParseDecimal(spec.substr(0, dash));
  const auto b = ParseDecimal(spec.substr(dash + 1));
  r.whole = false;
  if (!a && b) {  // the last N bytes
    if (*b == 0 || size == 0) {
      r.satisfiable = false;
      return r;
    }
    r.length = std::min(*b, size);
    r.first = size - r.length;
    return r;
  }
  if (!a || (b && *b < *a)) {
    r.whole = true;
    return r;
  }
  if (*a >= size) {
    r.satisfiable = false;
    return r;
  }
  r.first = *a;
  r.length = (b ? std::min(*b, size - 1) : size - 1) - *a + 1;
  return r;
}

// An open file and the buffer its pieces are read into, shared by the
// response's content provider for as long as the response lives.
struct OpenFile {
  // The buffer is allocated once for each response and reused for its pieces. The descriptor
  // closes when the last copy of the provider lets go of this object.
  explicit OpenFile(int fd) : file(fd), buffer(kChunk) {}
  platform::UniqueFd file;
  std::vector<char> buffer;
};

}  // namespace

// Files are streamed from the disk a piece at a time, so serving a file of any
// size takes the same memory; single byte ranges are answered with 206 (or 416
// past the end) so that a download can be resumed against this server. The
// package tree and the media folder are served alike: nothing outside them,
// and no dot file.
void DevServer::State::ServeFile(const std::filesystem::path& folder, const std::string& rel,
                                 const httplib::Request& req, httplib::Response& res) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(folder, ec);
  const fs::path path = fs::weakly_canonical(root / rel, ec);
  const auto inside = path.lexically_relative(root);
  if (!SafeTreePath(rel) || ec || inside.empty() || *inside.begin() == ".." ||
      !fs::is_regular_file(path, ec)) {
    res.status = 404;
    res.set_header("X-Zarnovel-Reason", kNoSuchFile);
    return;
  }
  auto open = std::make_shared<OpenFile>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (open->file.fd < 0 || ::fstat(open->file.fd, &st) != 0) {
    res.status = 404;
    res.set_header("X-Zarnovel-Reason", kNoSuchFile);
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The fresh documents must never come from a cache; everything else never changes.
  const bool fresh = rel.ends_with(".json") || rel.ends_with(".sig") || rel.ends_with(".hash");
  res.set_header("Cache-Control", fresh ? "no-cache" : "public, max-age=31536000, immutable");
  res.set_header("Accept-Ranges", "bytes");
  const ByteRange range = ParseRange(req.get_header_value("Range"), size);
  // This server answers ranges itself; the library's own range handling would
  // apply them a second time (and reads past the end of the file).
  const_cast<httplib::Request&>(req).ranges.clear();
  if (!range.satisfiable) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  if (!range.whole) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                        std::to_string(range.first + range.length - 1) + "/" +
                                        std::to_string(size));
  } else {
    res.status = 200;
  }
  const std::uint64_t first = range.whole ? 0 : range.first;
  const std::uint64_t count = range.whole ? size : range.length;
  const char* type = fresh && rel.ends_with(".json") ? "application/json"
                     : rel.ends_with(".png")         ? "image/png"
                     : rel.ends_with(".jpg")         ? "image/jpeg"
                                                     : "application/octet-stream";
  res.set_content_provider(
      static_cast<std::size_t>(count), type,
      [this, open, first](std::size_t offset, std::size_t left, httplib::DataSink& out) {
        if (stopping.load()) return false;
        const std::size_t want = std::min(left, open->buffer.size());
        ssize_t n;
        do {
          n = ::pread(open->file.fd, open->buffer.data(), want, static_cast<off_t>(first + offset));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;  // the file shrank or cannot be read: end the connection
        return out.write(open->buffer.data(), static_cast<std::size_t>(n));
      });
}

void DevServer::State::Log(const httplib::Request& req, const httplib::Response& res) {
  std::string line = "[serve] " + EscapeForConsole(req.method) + " " + EscapeForConsole(req.path) +
                     " " + std::to_string(res.status);
  const std::string range = res.get_header_value("Content-Range");
  if (!range.empty()) line += " (" + range + ")";
  if (res.status == 404) {
    const std::string reason = res.get_header_value("X-Zarnovel-Reason");
    line +=
        ": " + (reason.empty() ? std::string("no such path on this server") : reason) +
        (req.path.ends_with("upload") ? "; photos go to POST /api/oyun/profil/avatar/upload" : "");
  }
  Print(line);
}

// Every API route reads its body within the bound first; a refused body is
// answered in the API's shape and never reaches the route.
void DevServer::State::PostJson(const std::string& path, const char* name, BodyHandler handler) {
  server->AllowBody("POST", path, kJsonBodyMax);
  server->Post(path, [this, name, handler](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
    std::string body;
    const BodyRead read = ReadBody(req, reader, kJsonBodyMax, body);
    if (read != BodyRead::Read) {
      const int status = RefusalStatus(read);
      Print("[api] " + std::string(name) + ": body refused (" + std::to_string(status) + ")");
      Json(res, status, {{"hata", 1}});
      return;
    }
    (this->*handler)(body, res);
  });
}

void DevServer::State::Telemetry(const std::string& text, httplib::Response& res) {
  State& s = *this;
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    s.Print("[api] paket/olay: body is not JSON (" + std::string(e.what()) +
            "): " + EscapeForConsole(text));
    Json(res, 400, {{"hata", 1}, {"mesaj", "JSON okunamadı"}});
    return;
  }
  const auto events = body.is_object() && body.contains("olaylar") && body["olaylar"].is_array()
                          ? body["olaylar"]
                          : nlohmann::json::array();
  s.Print("[api] paket/olay: " + std::to_string(events.size()) + " events from install " +
          Text(body, "installId"));
  for (const auto& e : events) {
    std::string line = "[api] olay " + Text(e, "kod") + " surum=" + Text(e, "surum");
    if (e.contains("sebep")) line += " sebep=" + Text(e, "sebep");
    if (e.contains("path")) line += " path=" + Text(e, "path");
    s.Print(line);
  }
  Json(res, 200, {{"hata", 0}});
}

void DevServer::State::Ticket(const std::string& text, httplib::Response& res) {
  State& s = *this;
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    s.Print("[api] destek/kayit: body is not JSON (" + std::string(e.what()) + ")");
    Json(res, 400, {{"hata", 1}});
    return;
  }
  char number[32];
  std::snprintf(number, sizeof number, "D-%06d", s.tickets.fetch_add(1) + 1);
  s.Print("[api] destek/kayit " + std::string(number) + ": konu=" + Text(body, "konu") +
          " install=" + Text(body, "installId") + " paket=" + Text(body, "paketSurum") +
          " aciklama=" + Text(body, "aciklama"));
  s.Print("[api] destek/kayit " + std::string(number) + " body: " + EscapeForConsole(text));
  Json(res, 200, {{"hata", 0}, {"kayitNo", number}});
}

void DevServer::State::CodeCheck(const std::string& text, httplib::Response& res) {
  State& s = *this;
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    s.Print("[api] destek/kod/dogrula: body is not JSON (" + std::string(e.what()) + ")");
    Json(res, 400, {{"hata", 1}});
    return;
  }
  const std::string challenge = Text(body, "challenge");
  const std::string installId = Text(body, "installId");
  const std::string kod = Text(body, "kod");
  std::string verdict;
  bool ok = false;
  if (!s.options.secret) {
    verdict = "refused: the server has no support secret (--secret or " +
              std::string(kSecretEnvironment) + ")";
  } else if (challenge.empty() || installId.empty()) {
    verdict = "refused: no challenge or install id";
  } else {
    ok = AnswerCodeMatches(*s.options.secret, challenge, installId, kod);
    verdict = ok ? "accepted" : "refused: wrong code";
  }
  s.Print("[api] destek/kod/dogrula challenge=" + challenge + " install=" + installId +
          " kod=" + kod + " → " + verdict);
  if (ok) {
    Json(res, 200, {{"hata", 0}, {"gecerlilikSaniye", s.options.validitySeconds}});
  } else {
    Json(res, 403, {{"hata", 1}, {"mesaj", "kod geçersiz"}});
  }
}

DevServer::DevServer(ServeOptions options, LineSink sink) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  state_->sink = std::move(sink);
}

// The thread must be joined before State goes away: it uses the server in there, and destroying a
// joinable std::thread ends the program.
DevServer::~DevServer() {
  Stop();
}

int DevServer::Start() {
  State& s = *state_;
  if (!std::filesystem::is_directory(s.options.tree)) {
    throw PackError("tree " + s.options.tree.string() + " does not exist");
  }
  if (s.options.port < 0 || s.options.port > 65535) {
    throw PackError("port " + std::to_string(s.options.port) + " is not one (0 to 65535)");
  }
  ConnectionLimits limits;
  limits.requestDeadline = s.options.requestDeadline;
  s.server = std::make_unique<BoundedServer>(limits);
  BoundedServer& server = *s.server;
  server.Get(R"(/paket/(.*))", [&s](const httplib::Request& req, httplib::Response& res) {
    s.ServeFile(s.options.tree, req.matches[1].str(), req, res);
  });
  if (s.options.api) {
    for (const std::string prefix : {"", "/api"}) {
      s.PostJson(prefix + "/paket/olay", "paket/olay", &State::Telemetry);
      s.PostJson(prefix + "/destek/kayit", "destek/kayit", &State::Ticket);
      s.PostJson(prefix + "/destek/kod/dogrula", "destek/kod/dogrula", &State::CodeCheck);
      server.Get(prefix + R"(/oyun/medya/(.*))",
                 [&s](const httplib::Request& req, httplib::Response& res) {
                   s.ServeFile(s.options.avatar.media, req.matches[1].str(), req, res);
                 });
    }
    s.avatar = std::make_unique<DevAvatarApi>(s.options.avatar,
                                              [&s](const std::string& line) { s.Print(line); });
    s.avatar->Register(server);
  }
  server.set_logger(
      [&s](const httplib::Request& req, const httplib::Response& res) { s.Log(req, res); });
  const int port = server.Bind(s.options.host, s.options.port);
  if (port < 0) {
    throw PackError("cannot listen on " + s.options.host + ":" + std::to_string(s.options.port) +
                    ": another program listens there (or the port is not allowed); choose "
                    "another --port, or 0 for any free one");
  }
  s.thread = std::thread([&server] { server.listen_after_bind(); });
  return port;
}

void DevServer::Stop() {
  if (!state_) return;
  state_->stopping = true;
  if (state_->server) state_->server->stop();
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace zarnovel::pack
