/*
 * Sets up a private copy of the sample app and runs the real host program over it. The constructor
 * points the copy's server addresses at a port that refuses connections, and RunHost collects exit
 * code and output.
 */
#include "host_fixture.hpp"

#include <sys/wait.h>

#include <chrono>

#include "kit/child_process.hpp"
#include "kit/http_server.hpp"
#include "kit/temp_dir.hpp"

namespace zarnovel::host::testing {
namespace fs = std::filesystem;

HostApp::HostApp() {
  // A copy, so that BreakEmbeddedBuild can delete from it without harming the sample other tests
  // start from.
  fs::copy(ZV_SAMPLE_APP_DIR, app(), fs::copy_options::recursive);
  port_ = testkit::HttpServer::RefusedPort();
  const std::string refused = "http://127.0.0.1:" + std::to_string(port_);
  paketBaseUrl_ = refused + "/paket";
  testkit::WriteFile(
      app() / "resources/AppConfig.json",
      R"({"apiBaseUrl":")" + refused + R"(/api","paketBaseUrl":")" + paketBaseUrl_ + R"("})");
}

void HostApp::BreakEmbeddedBuild() const {
  fs::remove(app() / "streaming/hot/list.txt");
}

std::vector<std::string> HostApp::Command(const std::vector<std::string>& args) {
  std::vector<std::string> command{std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-host"};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

Ran RunHost(const std::vector<std::string>& args) {
  testkit::TempDir out{"zv-host-out"};
  testkit::ChildProcess host(HostApp::Command(args), out / "output.txt");
  Ran ran;
  const auto status = host.Wait(std::chrono::seconds(60 * kSlowdown));
  ran.output = host.Output();
  // No status means the time ran out; then, as after death by a signal, the code stays -1.
  if (status && WIFEXITED(*status)) ran.code = WEXITSTATUS(*status);
  return ran;
}

}  // namespace zarnovel::host::testing
