/*
 * Creates a Janus session over HTTP, sends requests on it and delivers its events. Requests go
 * through Post, each on a fresh connection, and return the server's immediate answer. Events
 * arrive separately, through a long poll that a second thread runs until the session ends or is
 * lost. Both handlers are called on that thread, so they can overlap the owner's requests, and
 * they must not destroy the session, because the destructor joins the thread.
 */
#include "platform/webrtc/janus_session.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>

namespace zarnovel::platform::webrtc {
namespace {

// The atomic counter keeps identifiers distinct across the process's threads: first "zv1", then
// "zv2".
std::string NextTransaction() {
  static std::atomic<std::uint64_t> counter{0};
  return "zv" + std::to_string(++counter);
}

// "http://host:port/base" split into the client's origin and the path below it.
struct Address {
  std::string origin;
  std::string base;
};

Address Split(const std::string& url) {
  const auto scheme = url.find("://");
  const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (slash == std::string::npos) return {url, ""};
  std::string base = url.substr(slash);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return {url.substr(0, slash), base};
}

// The error's code tells the cases apart: the HTTP status for an answer other than 200, and 0 for
// no answer or a body that is not JSON.
nlohmann::json Parse(const httplib::Result& res, const std::string& what) {
  if (!res)
    throw JanusError(
        0, what + ": no answer from the media server (" + httplib::to_string(res.error()) + ")");
  if (res->status != 200)
    throw JanusError(res->status,
                     what + ": the media server answered HTTP " + std::to_string(res->status));
  auto json = nlohmann::json::parse(res->body, nullptr, false);
  if (json.is_discarded()) throw JanusError(0, what + ": the media server's answer is not JSON");
  return json;
}

// Janus can send a refusal as an "error" object under HTTP 200, which Parse lets through.
void ThrowIfError(const nlohmann::json& answer) {
  if (answer.value("janus", "") == "error") {
    const auto& error = answer.contains("error") ? answer["error"] : nlohmann::json::object();
    throw JanusError(error.value("code", 0), error.value("reason", "the media server refused"));
  }
}

}  // namespace

// The poll's own connection, so the destructor can cut a poll the server holds.
struct JanusSession::PollClient {
  explicit PollClient(const std::string& origin) : client(origin) {}
  httplib::Client client;
};

nlohmann::json JanusSession::Post(const std::string& url, const std::string& path,
                                  nlohmann::json request, double timeoutSeconds) {
  // Writing to a connection the peer has closed can raise SIGPIPE, whose default action ends the
  // process. The static makes this process-wide change happen once.
  static const bool pipeIgnored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)pipeIgnored;
  const Address address = Split(url);
  httplib::Client client(address.origin);
  const auto timeout = std::chrono::duration<double>(timeoutSeconds);
  client.set_connection_timeout(std::chrono::duration_cast<std::chrono::microseconds>(timeout));
  client.set_read_timeout(std::chrono::duration_cast<std::chrono::microseconds>(timeout));
  if (!request.contains("transaction")) request["transaction"] = NextTransaction();
  const std::string what = request.value("janus", "request");
  auto answer = Parse(client.Post(address.base + path, request.dump(), "application/json"), what);
  ThrowIfError(answer);
  return answer;
}

JanusSession::JanusSession(std::string url, std::string token, EventHandler onEvent,
                           LostHandler onLost)
    : url_(std::move(url)),
      token_(std::move(token)),
      onEvent_(std::move(onEvent)),
      onLost_(std::move(onLost)) {
  const auto answer = Post(url_, "", {{"janus", "create"}, {"token", token_}});
  id_ = answer.at("data").at("id").get<std::uint64_t>();
  // Poll uses both id_ and pollClient_, so they are set before the thread starts. If the create
  // request throws, there is no thread to join.
  pollClient_ = std::make_unique<PollClient>(Split(url_).origin);
  poller_ = std::thread([this] { Poll(); });
}

JanusSession::~JanusSession() {
  // Set before the poll is cut, so that Poll takes the broken request for a stop and does not call
  // onLost_. Cutting it spares the join a wait of up to the 40 s read timeout.
  stopping_ = true;
  pollClient_->client.stop();
  try {
    Post(url_, "/" + std::to_string(id_), {{"janus", "destroy"}, {"token", token_}}, 2);
  } catch (const std::exception&) {
    // A server that is gone has forgotten the session already.
  }
  if (poller_.joinable()) poller_.join();
}

nlohmann::json JanusSession::Request(const std::string& path, nlohmann::json request) {
  request["token"] = token_;
  return Post(url_, "/" + std::to_string(id_) + path, std::move(request));
}

std::uint64_t JanusSession::Attach(const std::string& plugin) {
  return Request("", {{"janus", "attach"}, {"plugin", plugin}})
      .at("data")
      .at("id")
      .get<std::uint64_t>();
}

void JanusSession::Detach(std::uint64_t handle) {
  Request("/" + std::to_string(handle), {{"janus", "detach"}});
}

nlohmann::json JanusSession::Message(std::uint64_t handle, const nlohmann::json& body,
                                     const std::optional<nlohmann::json>& jsep) {
  nlohmann::json request = {{"janus", "message"}, {"body", body}};
  if (jsep) request["jsep"] = *jsep;
  const auto answer = Request("/" + std::to_string(handle), std::move(request));
  // An answer without plugin data, such as an ack, gives a null JSON value; the plugin's outcome
  // then comes as an event through the poll.
  if (!answer.contains("plugindata")) return nullptr;
  const auto& data = answer["plugindata"]["data"];
  // A plugin's refusal sits inside an otherwise successful Janus answer, so ThrowIfError does not
  // see it.
  if (data.contains("error_code"))
    throw JanusError(data.value("error_code", 0), data.value("error", "the room refused"));
  return data;
}

void JanusSession::Trickle(std::uint64_t handle, const nlohmann::json& candidate) {
  Request("/" + std::to_string(handle), {{"janus", "trickle"}, {"candidate", candidate}});
}

void JanusSession::Poll() {
  const Address address = Split(url_);
  httplib::Client& client = pollClient_->client;
  client.set_connection_timeout(std::chrono::seconds(2));
  // The server holds a poll up to 30 s when it has nothing to say.
  client.set_read_timeout(std::chrono::seconds(40));
  // The token travels in the query here and must be percent-encoded. With maxev, one answer may
  // carry up to 16 events as an array.
  const std::string path = address.base + "/" + std::to_string(id_) +
                           "?maxev=16&token=" + httplib::detail::encode_query_param(token_);
  int failures = 0;
  while (!stopping_) {
    auto res = client.Get(path);
    if (stopping_) return;
    if (!res || res->status != 200) {
      // One lost poll may be a hiccup; three in a row is a server that is gone.
      if (++failures < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      if (onLost_)
        onLost_(res ? "HTTP " + std::to_string(res->status) : httplib::to_string(res.error()));
      return;
    }
    failures = 0;
    auto json = nlohmann::json::parse(res->body, nullptr, false);
    if (json.is_discarded()) continue;
    if (!json.is_array()) json = nlohmann::json::array({json});
    for (const auto& message : json) {
      const std::string kind = message.value("janus", "");
      if (kind == "keepalive") continue;
      if (kind == "error") {
        // The session is gone on the server (timed out or destroyed).
        if (onLost_)
          onLost_(message.contains("error") ? message["error"].value("reason", "") : kind);
        // Returning ends the thread, so later messages of this batch are dropped and onLost_ is
        // called at most once.
        return;
      }
      if (onEvent_) onEvent_({message.value("sender", std::uint64_t{0}), message});
    }
  }
}

}  // namespace zarnovel::platform::webrtc
