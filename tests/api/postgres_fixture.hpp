#pragma once
// A PostgreSQL server of a test's own: Debian's server binaries, a cluster in
// a temporary folder, a free port and a socket folder of its own, run as an
// unprivileged user (initdb refuses root), stopped and removed after.

#include <filesystem>
#include <string>
#include <vector>

#include "kit/temp_dir.hpp"

namespace zarnovel::api::testing {

class PostgresServer {
 public:
  // Where Debian puts the server; empty when it is not installed.
  static std::filesystem::path Binaries();

  PostgresServer();  // initdb and start; throws std::runtime_error with the log
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  std::string conninfo() const;
  void Start();
  // Stops at once, as a crash would: connections are cut.
  void Kill();

 private:
  int Run(const std::vector<std::string>& command, const std::string& log);

  testkit::TempDir dir_{"zv-postgres"};
  std::filesystem::path bin_ = Binaries();
  int port_ = 0;
  bool running_ = false;
};

}  // namespace zarnovel::api::testing
