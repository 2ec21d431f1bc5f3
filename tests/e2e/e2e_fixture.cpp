/*
 * Builds the stage on which the end-to-end tests run the real host, the pack tool and nginx as
 * child processes. Publish and Notice fill a package tree through the pack tool; Serve starts the
 * API sink, then nginx over that tree, and writes nginx's address into the test's own copy of the
 * app. Hosts get that copy and one data folder that lasts across runs. Results are judged from
 * outside: the host's output, nginx's access log, the lines the sink gathered under a lock, and
 * the installed version record.
 */
#include "e2e_fixture.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "platform/file_util.hpp"

namespace zarnovel::e2e {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Binds to port 0, so the kernel picks a port, and reads it back with getsockname. The socket is
// closed again, so the port is only known to have been free at that moment.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string Bin(const char* name) {
  return std::string(ZARNOVEL_BIN_DIR) + "/" + name;
}

}  // namespace

Nginx::Nginx(const fs::path& dir, const fs::path& tree, int apiPort, std::string serverExtra)
    : dir_(dir) {
  // nginx creates only the last level of a path such as temp/body, so temp must exist before it
  // starts.
  fs::create_directories(dir_ / "temp");
  // A port taken between choosing and binding makes nginx exit; choose again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    const std::string d = dir_.string();
    std::ofstream(dir_ / "nginx.conf")
        << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        << "pid " << d << "/nginx.pid;\n"
        << "error_log " << d << "/error.log warn;\n"
        << "events { worker_connections 64; }\n"
        << "http {\n"
        << "  access_log " << d << "/access.log;\n"
        << "  client_body_temp_path " << d << "/temp/body;\n"
        << "  proxy_temp_path " << d << "/temp/proxy;\n"
        << "  fastcgi_temp_path " << d << "/temp/fastcgi;\n"
        << "  uwsgi_temp_path " << d << "/temp/uwsgi;\n"
        << "  scgi_temp_path " << d << "/temp/scgi;\n"
        << "  default_type application/octet-stream;\n"
        << "  server {\n"
        << "    listen 127.0.0.1:" << port_ << ";\n"
        << "    " << serverExtra << "\n"
        << "    location /paket/ { alias " << tree.string() << "/; }\n"
        << "    location /api/ { proxy_pass http://127.0.0.1:" << apiPort << "; }\n"
        << "  }\n}\n";
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{ZV_NGINX, "-p", d, "-c", (dir_ / "nginx.conf").string(), "-e",
                                 d + "/error.log"},
        dir_ / "nginx.out");
    const int port = port_;
    // Accepts cannot tell who answers. If another process took the port, nginx exits but the
    // connect still succeeds; the second Running check sends that case to the next attempt with a
    // new port.
    if (WaitUntil([&] { return Accepts(port) || !process_->Running(); }, 10s) &&
        process_->Running()) {
      return;
    }
  }
  ADD_FAILURE() << "nginx did not start: " << platform::ReadFile(dir_ / "error.log").value_or("");
}

Nginx::~Nginx() {
  if (!process_) return;
  process_->Signal(SIGQUIT);
  if (!process_->Wait(5s)) process_->Signal(SIGKILL);
}

// Counts lines, not occurrences, and reads the log afresh on each call. The log puts the status
// right after the quoted request, so a part like HTTP/1.1" 206 selects by status. A missing log
// counts as 0.
int Nginx::Requests(const std::string& part) const {
  std::ifstream log(dir_ / "access.log");
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find(part) != std::string::npos) ++count;
  }
  return count;
}

void Tool(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<std::string> argv{Bin("zarnovel-pack")};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess tool(argv, log);
  const auto status = tool.Wait(120s);
  // ASSERT leaves only this function, so the caller runs on after a failure. An empty status means
  // the tool outlived the 120 seconds.
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << tool.Output();
}

void E2eTest::SetUp() {
  devKey = fs::path(ZARNOVEL_SOURCE_DIR) / "keys/dev/private.pem";
  fs::copy(ZV_SAMPLE_APP_DIR, app, fs::copy_options::recursive);
}

void E2eTest::TearDown() {
  // nginx goes first because it passes requests on to the sink. The sink must go before the
  // fixture's members do: its callback uses apiMutex_ and apiLines_, which are declared after api
  // and so destroyed before it.
  nginx.reset();
  api.reset();
  if (HasFailure()) {
    std::cerr << "the API sink received:\n";
    std::lock_guard lock(apiMutex_);
    for (const auto& l : apiLines_) std::cerr << "  " << l << "\n";
  }
}

void E2eTest::Publish(const std::string& version, const std::string& variant,
                      const std::vector<std::pair<std::string, std::size_t>>& extraCode,
                      const fs::path& key) {
  const fs::path build = dir.path() / ("build-" + version);
  // A test may publish the same version twice, and the copy below fails on files that already
  // exist.
  fs::remove_all(build);
  fs::copy(fs::path(ZARNOVEL_GAME_DIR) / "hot" / variant, build, fs::copy_options::recursive);
  for (const auto& [name, size] : extraCode) {
    std::string bytes(size, '\0');
    // Repeatable filler that depends only on position and name length: for a 9-character name the
    // bytes start 9, 140, 15 (271 & 0xff). Names of equal length get equal bytes.
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>((i * 131 + name.size()) & 0xff);
    testkit::WriteFile(build / name, bytes);
  }
  testkit::WriteFile(build / "content/ortak.bin", "ortak içerik " + version);
  Tool({"publish", "--key", (key.empty() ? devKey : key).string(), "--build", build.string(),
        "--version", version, "--out", tree.string()},
       dir.path() / "pack.log");
}

void E2eTest::Notice(int minKabuk, const std::string& storeUrl) {
  Tool({"notice", "--key", devKey.string(), "--min-kabuk", std::to_string(minKabuk), "--lock-out",
        "--store-url", storeUrl, "--out", tree.string()},
       dir.path() / "pack.log");
}

// Each step needs the port of the one before: the sink's goes into the nginx configuration,
// nginx's into the app's. The tree is created first so that a test can serve before it publishes.
void E2eTest::Serve(const std::string& serverExtra) {
  fs::create_directories(tree);
  pack::ServeOptions options;
  options.tree = tree;
  options.port = 0;
  options.api = true;
  options.secret = supportSecret;
  api = std::make_unique<pack::DevServer>(options, [this](const std::string& line) {
    std::lock_guard lock(apiMutex_);
    apiLines_.push_back(line);
  });
  const int apiPort = api->Start();
  nginx = std::make_unique<Nginx>(dir.path() / "nginx", tree, apiPort, serverExtra);
  PointAppAt("http://127.0.0.1:" + std::to_string(nginx->port()));
}

void E2eTest::ServeNothing() {
  PointAppAt("http://127.0.0.1:" + std::to_string(FreePort()));
}

void E2eTest::PointAppAt(const std::string& base) {
  const fs::path file = app / "resources/AppConfig.json";
  auto config = nlohmann::ordered_json::parse(*platform::ReadFile(file));
  config["paketBaseUrl"] = base + "/paket";
  config["apiBaseUrl"] = base + "/api";
  platform::WriteFileAtomic(file, config.dump(2));
}

// Counting up first gives each run its own log, host-1.log, host-2.log and so on, while the data
// folder stays the same.
std::unique_ptr<ChildProcess> E2eTest::StartHost() {
  ++runs;
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{Bin("zarnovel-host"), "--app", app.string(), "--data", data.string(),
                               "--seconds", "60", "--plain"},
      dir.path() / ("host-" + std::to_string(runs) + ".log"));
}

std::pair<std::string, double> E2eTest::RunHostWithSlowSyncs(const std::string& name) {
  const std::filesystem::path log = dir.path() / (name + ".log");
  ChildProcess host(
      {"/usr/bin/env", std::string("LD_PRELOAD=") + ZV_SLOW_FSYNC, "ZV_SLOW_FSYNC_MS=400",
       std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-host", "--app", app.string(), "--data",
       data.string(), "--seconds", "6", "--plain", "--stats"},
      log);
  const auto status = host.Wait(std::chrono::seconds(60));
  std::string output = platform::ReadFile(log).value_or("");
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
  std::smatch longest;
  EXPECT_TRUE(std::regex_search(output, longest, std::regex("longest_ms=([0-9.]+)"))) << output;
  // A missing figure becomes 1e9, so a caller's upper bound fails too instead of passing on 0. The
  // match points into output, so it must be read before output is moved away.
  const double ms = longest.empty() ? 1e9 : std::stod(longest[1]);
  return {std::move(output), ms};
}

HostRun E2eTest::RunHost(const std::function<bool(const HostRun&)>& done, double seconds) {
  auto host = StartHost();
  HostRun run;
  // A host that ends by itself also counts as reached, so a crash is no timeout; the test tells
  // them apart by the status.
  const bool reached = WaitUntil(
      [&] {
        run.output = host->Output();
        return !host->Running() || done(run);
      },
      std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  if (host->Running()) {
    host->Signal(SIGINT);
    run.status = host->Wait(10s);
  } else {
    run.status = host->Wait(0ms);
  }
  // Read again after the end, to include what the host wrote since the last poll and while
  // shutting down.
  run.output = host->Output();
  if (!reached) ADD_FAILURE() << "host run " << runs << " timed out:\n" << run.output;
  return run;
}

// The lines are never cleared within a test, so one from an earlier run matches too; ask for
// something specific, such as the version.
bool E2eTest::ApiReceived(const std::string& part) {
  std::lock_guard lock(apiMutex_);
  for (const auto& l : apiLines_) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string E2eTest::InstalledVersion() const {
  const auto record = platform::ReadFile(data / "paket/p1/active/tamam.json");
  if (!record) return "";
  return nlohmann::json::parse(*record).value("version", "");
}

}  // namespace zarnovel::e2e
