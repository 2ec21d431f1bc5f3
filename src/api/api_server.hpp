#pragma once
// The API server the shell talks to in production:
//
//   POST <base>/paket/olay            telemetry batches (stored, then answered {"hata":0})
//   POST <base>/destek/kayit          support tickets (stored, answered with the ticket number)
//   POST <base>/destek/kod/dogrula    answer-code checks (see pack/answer_code.hpp)
//   GET  /saglik                      the release-health page
//   GET  /saglik/veri                 its figures and tickets (operator token)
//   POST /saglik/yanit-kodu           the answer code of a ticket's challenge (operator token)
//
// The shell's own endpoints carry no authorization, as the shell sends none.
// Nothing is answered before it is stored; a store that cannot take it (a full
// disk, a lost database) answers 503, and the shell sends again later.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/store.hpp"

namespace zarnovel::api {

struct ApiOptions {
  std::string host = "127.0.0.1";
  int port = 8788;                           // 0: any free port
  std::string base = "/api";                 // the path of the shell's API base address
  std::optional<std::string> secret;         // the support secret; without it every code is refused
  std::optional<std::string> operatorToken;  // without it the page shows nothing
  int validitySeconds = 300;
};

class ApiServer {
 public:
  using LineSink = std::function<void(const std::string&)>;
  ApiServer(ApiOptions options, Store& store, LineSink sink);
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // Binds and serves on threads of its own; returns the port. Throws std::runtime_error.
  int Start();
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The bounds of what the shell sends; more is refused as not the shell's.
inline constexpr std::size_t kMaxEventsPerBatch = 1000;
inline constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;

}  // namespace zarnovel::api
