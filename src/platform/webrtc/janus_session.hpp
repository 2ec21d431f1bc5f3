#pragma once
// One session with the media server over its HTTP API: requests with their
// transactions, plugin handles, and the server's events, fetched by a long poll on a
// thread of the session's own and handed to `onEvent` there (never under a lock of
// this class). The poll also keeps the session alive. Every request carries the
// session's token; the server refuses the session itself when the token is bad.
//
// The first request sets SIGPIPE to be ignored in the process: the HTTP library
// writes without MSG_NOSIGNAL, and a write to a connection the server closed (a
// server that stopped) must fail with EPIPE, not end the process.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace zarnovel::platform::webrtc {

// The server refused a request or could not be reached; `code` is its error code
// (0 when there is no answer at all).
class JanusError : public std::runtime_error {
 public:
  JanusError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

class JanusSession {
 public:
  // An event of a plugin handle (handle 0: of the session), or the poll's end
  // (`lost` true: the server stopped answering).
  struct Event {
    std::uint64_t handle = 0;
    nlohmann::json body;  // the whole message as the server sent it
  };
  using EventHandler = std::function<void(const Event&)>;
  using LostHandler = std::function<void(const std::string& why)>;

  // Creates the session (blocking; throws JanusError) and starts its poll.
  JanusSession(std::string url, std::string token, EventHandler onEvent, LostHandler onLost);
  // Stops the poll and destroys the session on the server, when it still answers.
  ~JanusSession();
  JanusSession(const JanusSession&) = delete;
  JanusSession& operator=(const JanusSession&) = delete;

  std::uint64_t Id() const { return id_; }
  std::uint64_t Attach(const std::string& plugin);
  void Detach(std::uint64_t handle);
  // A plugin message; the synchronous answer (its "plugindata.data") when the plugin
  // gave one, else null (the answer comes as an event). Throws JanusError.
  nlohmann::json Message(std::uint64_t handle, const nlohmann::json& body,
                         const std::optional<nlohmann::json>& jsep = std::nullopt);
  void Trickle(std::uint64_t handle, const nlohmann::json& candidate);

  // One request to the server (blocking), the answer's JSON; throws JanusError.
  static nlohmann::json Post(const std::string& url, const std::string& path,
                             nlohmann::json request, double timeoutSeconds = 10);

 private:
  nlohmann::json Request(const std::string& path, nlohmann::json request);
  void Poll();

  std::string url_;
  std::string token_;
  EventHandler onEvent_;
  LostHandler onLost_;
  std::uint64_t id_ = 0;
  std::atomic<bool> stopping_{false};
  struct PollClient;
  std::unique_ptr<PollClient> pollClient_;
  std::thread poller_;
};

}  // namespace zarnovel::platform::webrtc
