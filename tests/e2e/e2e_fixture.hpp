#pragma once
// The stage of an end-to-end test: a package tree published with zarnovel-pack,
// nginx serving it on a loopback port (and passing /api/ on to an API sink,
// the development server of zarnovel-pack), a copy of the installed sample app
// pointed at that address, and a persistent data folder kept across host runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/child_process.hpp"
#include "kit/temp_dir.hpp"
#include "pack/dev_server.hpp"

namespace zarnovel::e2e {

using testkit::ChildProcess;
using testkit::WaitUntil;

// nginx in the foreground, one process, everything under `dir`.
class Nginx {
 public:
  Nginx(const std::filesystem::path& dir, const std::filesystem::path& tree, int apiPort,
        std::string serverExtra);
  ~Nginx();
  int port() const { return port_; }
  // Requests of the access log whose line holds `part`.
  int Requests(const std::string& part) const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

struct HostRun {
  std::string output;
  std::optional<int> status;  // wait status; nothing if it had to be killed
  bool Has(const std::string& part) const { return output.find(part) != std::string::npos; }
  bool Crashed() const { return status && WIFSIGNALED(*status); }
};

class E2eTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Publishes a game variant of the build (game/hot/<variant>) as `version`.
  void Publish(const std::string& version, const std::string& variant = "sample",
               const std::vector<std::pair<std::string, std::size_t>>& extraCode = {},
               const std::filesystem::path& key = {});
  void Notice(int minKabuk, const std::string& storeUrl);
  // Starts nginx (and the API sink) and points the app at them.
  void Serve(const std::string& serverExtra = "");
  // Points the app at a port where nothing listens.
  void ServeNothing();

  // Runs the host until `done` holds for its output (then quits it with SIGINT),
  // it ends by itself, or `seconds` pass.
  HostRun RunHost(const std::function<bool(const HostRun&)>& done, double seconds = 40);
  std::unique_ptr<ChildProcess> StartHost();
  // Runs the host for 6 seconds with every fsync 400 ms slower (LD_PRELOAD of the
  // slow-fsync shim) and --stats: fails the test unless it ends with 0, and gives
  // its output and its longest frame in milliseconds.
  std::pair<std::string, double> RunHostWithSlowSyncs(const std::string& name);

  bool ApiReceived(const std::string& part);
  std::string InstalledVersion() const;
  std::filesystem::path Gen() const { return tree / "Android" / "p1"; }

  testkit::TempDir dir{"zv-e2e"};
  std::filesystem::path tree = dir.path() / "tree";
  std::filesystem::path app = dir.path() / "app";
  std::filesystem::path data = dir.path() / "data";
  std::filesystem::path devKey;
  std::string supportSecret = "e2e-support-secret";
  std::unique_ptr<pack::DevServer> api;
  std::unique_ptr<Nginx> nginx;
  int runs = 0;

 private:
  void PointAppAt(const std::string& base);
  std::mutex apiMutex_;
  std::vector<std::string> apiLines_;
};

// Runs zarnovel-pack; fails the test when it does not exit with 0.
void Tool(const std::vector<std::string>& args, const std::filesystem::path& log);

}  // namespace zarnovel::e2e
