/*
 * Runs a private PostgreSQL cluster through the server's own command-line tools, each started by
 * Run with its output logged in the temporary folder. The constructor picks a port, hands the
 * folders to the unprivileged user if need be, creates the cluster and calls Start. Kill and Start
 * may then alternate: data folder, socket folder and port stay the same, so a conninfo string
 * taken earlier remains valid. The running_ flag tells the destructor whether a server is left to
 * stop.
 */
#include "postgres_fixture.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "kit/child_process.hpp"
#include "kit/http_server.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::api::testing {
namespace fs = std::filesystem;

namespace {
constexpr uid_t kNobody = 65534;
}

fs::path PostgresServer::Binaries() {
  // Newest first. A version counts only when both tools are present, so a leftover folder without
  // them is passed over.
  for (const char* v : {"17", "16", "15"}) {
    const fs::path bin = fs::path("/usr/lib/postgresql") / v / "bin";
    if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl")) return bin;
  }
  return {};
}

// Runs a server tool to its end, as the unprivileged user when this is root.
int PostgresServer::Run(const std::vector<std::string>& command, const std::string& log) {
  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    // The closing "--" ends setpriv's own options; without it the tool's flags, such as -D, could
    // be read as setpriv's.
    argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
            "--regid=" + std::to_string(kNobody), "--clear-groups", "--"};
  }
  argv.insert(argv.end(), command.begin(), command.end());
  testkit::ChildProcess tool(argv, dir_ / log);
  const auto status = tool.Wait(std::chrono::seconds(120));
  // A tool that overran its 120 s or died by a signal gives -1, so callers need only compare with
  // 0.
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

PostgresServer::PostgresServer() {
  if (bin_.empty()) throw std::runtime_error("no PostgreSQL server installed");
  port_ = testkit::HttpServer::RefusedPort();
  fs::create_directories(dir_ / "sock");
  if (::geteuid() == 0) {
    // The chown is not recursive, so the socket folder, also made by root, needs its own.
    for (const auto& p : {dir_.path(), dir_ / "sock"})
      if (::chown(p.c_str(), kNobody, kNobody) != 0)
        throw std::runtime_error("chown " + p.string());
  }
  if (Run({(bin_ / "initdb").string(), "-D", (dir_ / "data").string(), "-U", "zv", "--auth=trust",
           "--no-sync", "-E", "UTF8", "--locale=C"},
          "initdb.log") != 0) {
    throw std::runtime_error("initdb failed: " +
                             platform::ReadFile(dir_ / "initdb.log").value_or(""));
  }
  Start();
}

PostgresServer::~PostgresServer() {
  if (running_)
    Run({(bin_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", "fast", "-w", "stop"},
        "stop.log");
}

std::string PostgresServer::conninfo() const {
  // libpq takes a host that begins with a slash as a socket folder; the port then only selects the
  // socket file in it.
  return "host=" + (dir_ / "sock").string() + " port=" + std::to_string(port_) +
         " user=zv dbname=postgres connect_timeout=5";
}

void PostgresServer::Start() {
  // Only the socket folder, no TCP; no fsync, as nothing here must outlive the test.
  const std::string options = "-p " + std::to_string(port_) + " -k " + (dir_ / "sock").string() +
                              " -c listen_addresses= -c fsync=off";
  if (Run({(bin_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-l",
           (dir_ / "server.log").string(), "-o", options, "-w", "start"},
          "start.log") != 0) {
    throw std::runtime_error(
        "pg_ctl start failed: " + platform::ReadFile(dir_ / "start.log").value_or("") +
        platform::ReadFile(dir_ / "server.log").value_or(""));
  }
  running_ = true;
}

void PostgresServer::Kill() {
  // Immediate mode skips the clean shutdown, so the next Start goes through crash recovery.
  // Because of -w the server is gone on return and Start may follow directly.
  Run({(bin_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", "immediate", "-w", "stop"},
      "kill.log");
  running_ = false;
}

}  // namespace zarnovel::api::testing
