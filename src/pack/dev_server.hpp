#pragma once
// `zarnovel-pack serve`: a development server for one machine. It serves a
// package tree under /paket (the path of the package base address the sample
// app is configured with) and, when asked, stands in for the API server:
//
//   POST [/api]/paket/olay            telemetry: printed event by event, answered {"hata":0}
//   POST [/api]/destek/kayit          support ticket: printed, answered with a ticket number
//   POST [/api]/destek/kod/dogrula    answer-code check (see answer_code.hpp)
//   the avatar catalog, photo upload and uploaded photos (see dev_avatar.hpp)
//
// Production serves the tree from static hosting; nothing here is meant for it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pack/dev_avatar.hpp"

namespace zarnovel::pack {

struct ServeOptions {
  std::filesystem::path tree;
  std::string host = "127.0.0.1";
  int port = 8787;  // 0: any free port
  bool api = false;
  std::optional<std::string> secret;  // without one, every answer code is refused
  int validitySeconds = 300;          // how long an accepted code opens the recovery menu
  // A request (headers and body) must arrive whole within this; a slower client is cut off.
  std::chrono::milliseconds requestDeadline{30000};
  DevAvatarOptions avatar;
};

class DevServer {
 public:
  // Every line the server prints goes to `sink` (from the server's threads, one at a time).
  using LineSink = std::function<void(const std::string&)>;

  DevServer(ServeOptions options, LineSink sink);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds and starts serving on a thread of its own; returns the port. Throws PackError.
  int Start();
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zarnovel::pack
