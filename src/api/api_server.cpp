/*
 * Runs an HTTP server that stores posted events and support tickets, checks and issues answer
 * codes, and serves a health page with its data. A posted body passes through PostJson, which
 * reads it within a size limit, parses it and hands it to one State method; BadInput thrown on the
 * way becomes a 400 and StoreUnavailable a 503. Issuing a code and reading the health data need
 * the operator's token. Start registers the routes, binds, then listens on its own thread; Stop
 * ends and joins that thread while the State the handlers use still exists.
 */
#include "api/api_server.hpp"

#include <openssl/crypto.h>

#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/health_page.hpp"
#include "api/health_report.hpp"
#include "pack/answer_code.hpp"
#include "pack/bounded_http.hpp"
#include "pack/console_escape.hpp"

namespace zarnovel::api {
namespace {

using pack::BodyRead;
using pack::BoundedServer;
using pack::EscapeForConsole;

void Json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  // With the replace handler, bytes that are not valid UTF-8 are written as U+FFFD; the default
  // handler would throw here instead of answering.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

// Not the shell's: the body is refused whole, and nothing of it is stored.
struct BadInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// JSON as the shell writes it: nesting no deeper than the shell's (the
// diagnostics object inside a ticket), every text valid UTF-8.
nlohmann::json Parse(const std::string& text) {
  constexpr int kMostDepth = 8;
  try {
    return nlohmann::json::parse(
        text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          // The parser counts the root as depth 0 and its members as 1. A value inside eight
          // nested containers is at depth 8 and passes; one inside a ninth is at 9 and stops the
          // parse at once. BadInput is no json exception, so the catch below lets it through
          // unchanged.
          if (depth > kMostDepth)
            throw BadInput("nested deeper than " + std::to_string(kMostDepth));
          return true;
        });
  } catch (const nlohmann::json::exception& e) {
    throw BadInput(std::string("not JSON: ") + e.what());
  }
}

// Reads an optional text: a missing key and a null both give an empty one. The limit counts UTF-8
// bytes, not characters, and is checked before the NUL replacement, which adds two bytes for each
// NUL.
std::string Str(const nlohmann::json& j, const char* key, std::size_t most) {
  // The contains test has to come first: reading a missing key with [] on a const object is
  // undefined.
  if (!j.contains(key) || j[key].is_null()) return "";
  if (!j[key].is_string()) throw BadInput(std::string(key) + " is not a string");
  std::string s = j[key].get<std::string>();
  if (s.size() > most) throw BadInput(std::string(key) + " is longer than " + std::to_string(most));
  // A "\u0000" is valid JSON but no database text holds it: it is kept as U+FFFD,
  // so that it can neither cut a value short nor make the group it is written in fail.
  for (std::size_t at; (at = s.find('\0')) != std::string::npos;) s.replace(at, 1, "\xEF\xBF\xBD");
  return s;
}

// Unlike Str, keeps "not given" apart from "given but empty": a missing key or null gives no
// value, while "" stays an empty text.
std::optional<std::string> OptStr(const nlohmann::json& j, const char* key, std::size_t most) {
  if (!j.contains(key) || j[key].is_null()) return std::nullopt;
  return Str(j, key, most);
}

std::int64_t Int(const nlohmann::json& j, const char* key) {
  if (!j.contains(key) || j[key].is_null()) return 0;
  // The JSON type decides, not the value: 5 passes, while 5.0 and "5" are refused.
  if (!j[key].is_number_integer()) throw BadInput(std::string(key) + " is not a whole number");
  return j[key].get<std::int64_t>();
}

// Turns a whole batch into rows or throws, so one bad event means that none of the batch reaches
// the store. The install id stands once on the body and is copied into each row.
std::vector<EventRow> Events(const nlohmann::json& body, std::int64_t now) {
  if (!body.is_object()) throw BadInput("the body is not an object");
  const std::string install = Str(body, "installId", 64);
  if (!body.contains("olaylar") || !body["olaylar"].is_array())
    throw BadInput("no \"olaylar\" list");
  const auto& list = body["olaylar"];
  // Checked before the reserve, so the length of the client's list cannot decide how much memory
  // is set aside.
  if (list.size() > kMaxEventsPerBatch)
    throw BadInput("more than " + std::to_string(kMaxEventsPerBatch) + " events");
  std::vector<EventRow> events;
  events.reserve(list.size());
  for (const auto& e : list) {
    if (!e.is_object()) throw BadInput("an event is not an object");
    EventRow row;
    row.install = install;
    row.kod = Str(e, "kod", 100);
    if (row.kod.empty()) throw BadInput("an event has no code");
    row.ts = Str(e, "ts", 40);
    row.surum = Str(e, "surum", 200);
    row.apk = Int(e, "apk");
    row.shellBuild = Int(e, "shellBuild");
    row.platform = Str(e, "platform", 32);
    // The shell cuts reasons to 300 and paths to 200 UTF-16 units: at most 3 bytes each.
    row.sebep = OptStr(e, "sebep", 900);
    row.path = OptStr(e, "path", 600);
    // The server's clock, the same for the whole batch; ts remains the text the client sent.
    row.received = now;
    events.push_back(std::move(row));
  }
  return events;
}

TicketRow Ticket(const nlohmann::json& body, std::int64_t now) {
  if (!body.is_object()) throw BadInput("the body is not an object");
  TicketRow t;
  t.received = now;
  t.install = Str(body, "installId", 64);
  t.konu = Str(body, "konu", 40);
  t.paket = Str(body, "paketSurum", 200);
  t.platform = Str(body, "platform", 32);
  t.apk = Int(body, "apk");
  t.shellBuild = Int(body, "shellBuild");
  // The shell cuts the description to 1,000 UTF-16 units.
  t.aciklama = Str(body, "aciklama", 3000);
  // A missing "tani" is stored as {}, but an explicit null is refused here, unlike null in the
  // text fields.
  if (body.contains("tani") && !body["tani"].is_object())
    throw BadInput("\"tani\" is not an object");
  t.tani = body.value("tani", nlohmann::json::object()).dump();
  return t;
}

// The lengths must match first, because CRYPTO_memcmp reads a.size() bytes from both texts.
bool SameSecret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// What the route handlers share. They hold its address, so it lives on the heap behind state_ and
// must outlast the listening thread.
struct ApiServer::State {
  ApiOptions options;
  // Not owned: the caller keeps the store alive until the server has stopped.
  Store& store;
  LineSink sink;
  std::mutex printMutex;
  std::unique_ptr<BoundedServer> server;
  std::thread thread;

  State(ApiOptions o, Store& s, LineSink l) : options(std::move(o)), store(s), sink(std::move(l)) {}

  // Lets one line at a time through to the sink. The sink runs with the lock held, so it must not
  // call Print itself.
  void Print(const std::string& line) {
    std::lock_guard lock(printMutex);
    sink(line);
  }

  using Route = void (State::*)(const nlohmann::json& body, httplib::Response& res);
  void PostJson(const std::string& path, const char* name, Route route, bool operatorOnly);
  bool Operator(const httplib::Request& req, httplib::Response& res);
  void Telemetry(const nlohmann::json& body, httplib::Response& res);
  void AddTicket(const nlohmann::json& body, httplib::Response& res);
  void CodeCheck(const nlohmann::json& body, httplib::Response& res);
  void IssueCode(const nlohmann::json& body, httplib::Response& res);
  void Data(httplib::Response& res);
};

// The operator's token, compared in constant time; without a configured one
// nobody is the operator.
bool ApiServer::State::Operator(const httplib::Request& req, httplib::Response& res) {
  const std::string given = req.get_header_value("Authorization");
  if (options.operatorToken && SameSecret(given, "Bearer " + *options.operatorToken)) return true;
  // The refusal is already written when this returns false; callers add no answer of their own.
  Json(res, 401, {{"hata", 1}, {"mesaj", "operator token needed"}});
  return false;
}

// Registers one JSON route. The handler keeps the name as a bare pointer, so it must outlive the
// server, as the string literals passed by Start do.
void ApiServer::State::PostJson(const std::string& path, const char* name, Route route,
                                bool operatorOnly) {
  server->AllowBody("POST", path, kMaxBodyBytes);
  server->Post(
      path, [this, name, route, operatorOnly](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& reader) {
        // The token is checked before the body is read. The unread bytes would otherwise stand
        // where the next request on a kept-alive connection begins, so the connection is closed
        // after the answer.
        if (operatorOnly && !Operator(req, res)) {
          BoundedServer::CloseAfterAnswer();
          return;
        }
        std::string text;
        const BodyRead read = pack::ReadBody(req, reader, kMaxBodyBytes, text);
        if (read != BodyRead::Read) {
          const int status = pack::RefusalStatus(read);
          Print("[api] " + std::string(name) + ": body refused (" + std::to_string(status) + ")");
          Json(res, status, {{"hata", 1}, {"mesaj", "istek okunamadi"}});
          return;
        }
        try {
          (this->*route)(Parse(text), res);
        } catch (const BadInput& e) {
          // The reason can quote the client's own bytes, so it is escaped for the console; the
          // client gets a fixed text instead.
          Print("[api] " + std::string(name) + ": refused, " + EscapeForConsole(e.what()));
          Json(res, 400, {{"hata", 1}, {"mesaj", "istek okunamadi"}});
        } catch (const StoreUnavailable& e) {
          Print("[api] " + std::string(name) + ": the store cannot take it (" +
                EscapeForConsole(e.what()) + "); answered 503");
          Json(res, 503, {{"hata", 1}, {"mesaj", "kayit su an yapilamiyor"}});
        }
      });
}

void ApiServer::State::Telemetry(const nlohmann::json& body, httplib::Response& res) {
  const auto events = Events(body, std::time(nullptr));
  // Comes before the answer: if the store throws, PostJson answers 503 and the client is not told
  // that the events were kept.
  store.Append(events);
  Print("[api] paket/olay: " + std::to_string(events.size()) + " events stored from install " +
        EscapeForConsole(body.value("installId", "")));
  Json(res, 200, {{"hata", 0}});
}

void ApiServer::State::AddTicket(const nlohmann::json& body, httplib::Response& res) {
  const TicketRow ticket = Ticket(body, std::time(nullptr));
  const std::string number = store.AddTicket(ticket);
  Print("[api] destek/kayit " + number + ": konu=" + EscapeForConsole(ticket.konu) +
        " install=" + EscapeForConsole(ticket.install));
  Json(res, 200, {{"hata", 0}, {"kayitNo", number}});
}

void ApiServer::State::CodeCheck(const nlohmann::json& body, httplib::Response& res) {
  if (!body.is_object()) throw BadInput("the body is not an object");
  const std::string challenge = Str(body, "challenge", 64);
  const std::string install = Str(body, "installId", 64);
  const std::string kod = Str(body, "kod", 64);
  // Without a configured secret, or with a blank challenge or install id, the code is refused
  // before any comparison.
  const bool ok = options.secret && !challenge.empty() && !install.empty() &&
                  pack::AnswerCodeMatches(*options.secret, challenge, install, kod);
  Print("[api] destek/kod/dogrula install=" + EscapeForConsole(install) +
        (ok ? " accepted" : " refused"));
  if (ok) {
    Json(res, 200, {{"hata", 0}, {"gecerlilikSaniye", options.validitySeconds}});
  } else {
    Json(res, 403, {{"hata", 1}, {"mesaj", "kod geçersiz"}});
  }
}

// Makes the code that CodeCheck accepts. Both must use the same secret, challenge and install id;
// here the install id comes from the stored ticket, not from the request.
void ApiServer::State::IssueCode(const nlohmann::json& body, httplib::Response& res) {
  if (!body.is_object()) throw BadInput("the body is not an object");
  const std::string challenge = Str(body, "challenge", 64);
  const auto ticket = store.Ticket(Int(body, "kayit"));
  if (!ticket || challenge.empty() || ticket->install.empty()) {
    Json(res, 404, {{"hata", 1}, {"mesaj", "no such ticket, or no challenge"}});
    return;
  }
  if (!options.secret) {
    Json(res, 409, {{"hata", 1}, {"mesaj", "the server has no support secret"}});
    return;
  }
  // The log names the ticket but leaves out the code itself.
  Print("[api] answer code issued for ticket " + ticket->number);
  Json(res, 200,
       {{"hata", 0}, {"kod", pack::AnswerCode(*options.secret, challenge, ticket->install)}});
}

void ApiServer::State::Data(httplib::Response& res) {
  // This route does not go through PostJson, so it catches the store's failure itself. Both reads
  // are done before the response is touched.
  try {
    nlohmann::json out = ReportJson(store.Report(48));
    nlohmann::json tickets = nlohmann::json::array();
    for (const TicketRow& t : store.Tickets(100)) tickets.push_back(TicketJson(t));
    out["tickets"] = tickets;
    out["now"] = std::time(nullptr);
    res.set_header("Cache-Control", "no-store");
    Json(res, 200, out);
  } catch (const StoreUnavailable& e) {
    Print("[api] saglik/veri: the store cannot be read (" + EscapeForConsole(e.what()) + ")");
    Json(res, 503, {{"hata", 1}});
  }
}

ApiServer::ApiServer(ApiOptions options, Store& store, LineSink sink)
    : state_(std::make_unique<State>(std::move(options), store, std::move(sink))) {}

// The thread must be joined before State goes: its handlers use State, and destroying a joinable
// std::thread ends the program.
ApiServer::~ApiServer() {
  Stop();
}

// Must not be called again before Stop, since it replaces the server that the running thread uses.
int ApiServer::Start() {
  State& s = *state_;
  std::string base = s.options.base;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Together with the loop above, "api/" becomes "/api", while "/" and "" both become empty,
  // giving "/paket/olay". The /saglik routes ignore the base.
  if (!base.empty() && base.front() != '/') base.insert(base.begin(), '/');
  s.server = std::make_unique<BoundedServer>();
  BoundedServer& server = *s.server;
  s.PostJson(base + "/paket/olay", "paket/olay", &State::Telemetry, false);
  s.PostJson(base + "/destek/kayit", "destek/kayit", &State::AddTicket, false);
  s.PostJson(base + "/destek/kod/dogrula", "destek/kod/dogrula", &State::CodeCheck, false);
  s.PostJson("/saglik/yanit-kodu", "saglik/yanit-kodu", &State::IssueCode, true);
  server.Get("/saglik", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-cache");
    // The page may use its inline script and style and call its own origin, which is how it can
    // reach /saglik/veri; other sources are blocked.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                   "connect-src 'self'; img-src data:");
    res.set_content(std::string(kHealthPage), "text/html; charset=utf-8");
  });
  server.Get("/saglik/veri", [&s](const httplib::Request& req, httplib::Response& res) {
    if (s.Operator(req, res)) s.Data(res);
  });
  const int port = server.Bind(s.options.host, s.options.port);
  if (port < 0) {
    throw std::runtime_error("cannot listen on " + s.options.host + ":" +
                             std::to_string(s.options.port) +
                             ": another program listens there (or the port is not allowed)");
  }
  // Binding was done on the caller's thread, so a failure reaches the caller as an exception
  // before any thread exists.
  s.thread = std::thread([&server] { server.listen_after_bind(); });
  return port;
}

void ApiServer::Stop() {
  if (!state_ || !state_->server) return;
  state_->server->stop();
  // After a failed Start, or a second Stop, there is no thread to join.
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace zarnovel::api
