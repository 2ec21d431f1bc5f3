#pragma once
// The selective-forwarding media server (janus with its VideoRoom plugin) as a child
// process with a configuration generated into a folder of its own: its HTTP API on
// one address and port, ICE on the interfaces named, IPv6 off, every request and
// every room demanding a token signed with the room secret, the listed rooms made
// at start and no way for a client to make or change rooms. Used by the tests and
// by the development room command.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zarnovel::platform::webrtc {

struct MediaServerOptions {
  std::filesystem::path folder;       // configuration and log go here
  std::string address = "127.0.0.1";  // where the HTTP API listens
  int port = 0;                       // 0: a free port on `address`
  std::string iceInterfaces;          // comma-separated interfaces or addresses for ICE
  std::string secret;                 // signs and checks the tokens
  std::vector<std::string> rooms;     // the rooms that exist
  int maxPublishers = 8;              // per room
};

class MediaServer {
 public:
  // Writes the configuration, starts the server and waits until its API answers;
  // throws std::runtime_error with the log's last lines when it does not start.
  static std::unique_ptr<MediaServer> Start(const MediaServerOptions& options,
                                            double readySeconds = 20);
  // Stops it and reaps it.
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://<address>:<port>/janus", the address a client connects to.
  std::string Url() const;
  pid_t Pid() const { return pid_; }
  const std::filesystem::path& LogFile() const { return log_; }
  bool Running();
  // Stops the server now (SIGTERM, then SIGKILL after a grace); idempotent.
  void Stop();

 private:
  MediaServer() = default;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string address_;
  int port_ = 0;
  std::filesystem::path log_;
};

// The janus configuration files for `options` (name and text), for tests and the log.
struct ConfigFile {
  std::string name;
  std::string text;
};
std::vector<ConfigFile> MediaServerConfig(const MediaServerOptions& options, int port);

// A free TCP port on `address` (bound and released, so a race is possible but rare).
int FreePortOn(const std::string& address);

}  // namespace zarnovel::platform::webrtc
