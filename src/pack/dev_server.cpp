#include "pack/dev_server.hpp"

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "pack/answer_code.hpp"
#include "pack/signing_key.hpp"

namespace zarnovel::pack {

struct DevServer::State {
  ServeOptions options;
  LineSink sink;
  httplib::Server server;
  std::thread thread;
  std::mutex print_mutex;
  std::atomic<int> tickets{0};
  std::unique_ptr<DevAvatarApi> avatar;

  void Print(const std::string& line) {
    std::lock_guard lock(print_mutex);
    sink(line);
  }
  void Telemetry(const httplib::Request& req, httplib::Response& res);
  void Ticket(const httplib::Request& req, httplib::Response& res);
  void CodeCheck(const httplib::Request& req, httplib::Response& res);
};

namespace {

std::string Text(const nlohmann::json& j, const char* member) {
  if (!j.is_object() || !j.contains(member)) return "";
  const auto& v = j.at(member);
  return v.is_string() ? v.get<std::string>() : v.dump();
}

void Json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace

void DevServer::State::Telemetry(const httplib::Request& req, httplib::Response& res) {
  State& s = *this;
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(req.body);
  } catch (const std::exception& e) {
    s.Print("[api] paket/olay: body is not JSON (" + std::string(e.what()) + "): " + req.body);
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

void DevServer::State::Ticket(const httplib::Request& req, httplib::Response& res) {
  State& s = *this;
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(req.body);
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
  s.Print("[api] destek/kayit " + std::string(number) + " body: " + req.body);
  Json(res, 200, {{"hata", 0}, {"kayitNo", number}});
}

void DevServer::State::CodeCheck(const httplib::Request& req, httplib::Response& res) {
  State& s = *this;
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(req.body);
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

DevServer::~DevServer() {
  Stop();
}

int DevServer::Start() {
  State& s = *state_;
  if (!std::filesystem::is_directory(s.options.tree)) {
    throw PackError("tree " + s.options.tree.string() + " does not exist");
  }
  // httplib refuses paths that climb out of the mounted folder.
  if (!s.server.set_mount_point("/paket", s.options.tree.string())) {
    throw PackError("cannot serve " + s.options.tree.string());
  }
  s.server.set_file_request_handler([](const httplib::Request& req, httplib::Response& res) {
    // The fresh documents must never come from a cache; everything else never changes.
    const auto& p = req.path;
    const bool fresh = p.ends_with(".json") || p.ends_with(".sig") || p.ends_with(".hash");
    res.set_header("Cache-Control", fresh ? "no-cache" : "public, max-age=31536000, immutable");
  });
  if (s.options.api) {
    for (const std::string prefix : {"", "/api"}) {
      s.server.Post(
          prefix + "/paket/olay",
          [&s](const httplib::Request& req, httplib::Response& res) { s.Telemetry(req, res); });
      s.server.Post(prefix + "/destek/kayit", [&s](const httplib::Request& req,
                                                   httplib::Response& res) { s.Ticket(req, res); });
      s.server.Post(
          prefix + "/destek/kod/dogrula",
          [&s](const httplib::Request& req, httplib::Response& res) { s.CodeCheck(req, res); });
    }
    s.avatar = std::make_unique<DevAvatarApi>(s.options.avatar,
                                              [&s](const std::string& line) { s.Print(line); });
    s.avatar->Register(s.server);
    // Room for a photo over the limit to reach the handler, which refuses it in the API's words.
    s.server.set_payload_max_length(4 * DevAvatarApi::MaxBytes);
  }
  s.server.set_logger([&s](const httplib::Request& req, const httplib::Response& res) {
    if (req.method == "GET" || req.method == "HEAD") {
      s.Print("[serve] " + req.method + " " + req.path + " " + std::to_string(res.status));
    }
  });
  int port = s.options.port;
  if (port == 0) {
    port = s.server.bind_to_any_port(s.options.host);
  } else if (!s.server.bind_to_port(s.options.host, port)) {
    port = -1;
  }
  if (port < 0) {
    throw PackError("cannot listen on " + s.options.host + ":" + std::to_string(s.options.port));
  }
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  return port;
}

void DevServer::Stop() {
  if (!state_) return;
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace zarnovel::pack
