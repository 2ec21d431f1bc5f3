/*
 * Runs the authentication emulator as a child process and manages its life. Start() writes a
 * configuration with loopback ports, spawns the command in its own process group and returns
 * without waiting; WaitReady() then polls until the HTTP address answers, the child ends or time
 * runs out. Running() and the destructor both reap that child and share reaped_ to record it. The
 * static Stop() has only a bare pid, so it recognises the process through /proc instead.
 */
#include "platform/desktop/auth_emulator.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/file_util.hpp"

extern char** environ;

namespace zarnovel::platform::desktop {
namespace {

// Seconds on the steady clock, so a change of the system time cannot stretch or cut the deadlines
// built on it.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Recognises an emulator by the subcommand that Start() passes, so a pid since reused by some
// other program is not mistaken for one. An unreadable cmdline, as when the process is gone,
// counts as no.
bool IsEmulatorProcess(pid_t pid) {
  const auto cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  return cmdline && cmdline->find("emulators:start") != std::string::npos;
}

// Signal 0 delivers nothing and only tests whether the pid can be signalled. A process that has
// ended but is not yet reaped still passes.
bool Alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

}  // namespace

int AuthEmulator::FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no socket for a free port");
  UniqueFd guard(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed address asks for port 0, which makes the kernel pick an unused port; getsockname
  // then reads back which one it was.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("no free loopback port");
  return ntohs(addr.sin_port);
}

bool AuthEmulator::Answers(const std::string& address, double timeoutSeconds) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  const std::string url = address + "/";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutSeconds * 1000));
  // Keeps curl from using signals for its timeouts, which would be unsuitable in a process with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Discards the body, which curl would otherwise print to stdout. Returning the full count
  // matters: a smaller number makes curl abort the transfer with an error.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t n, void*) -> size_t { return size * n; });
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK && status == 200;
}

std::unique_ptr<AuthEmulator> AuthEmulator::Start(const AuthEmulatorOptions& options) {
  std::error_code ec;
  if (!std::filesystem::exists(options.cli, ec))
    throw std::runtime_error("the authentication emulator is not installed (" +
                             options.cli.string() + "); ./zv setup installs it");
  const auto tmp = options.workDir / "tmp";
  const auto home = options.workDir / "home";
  std::filesystem::create_directories(tmp, ec);
  std::filesystem::create_directories(home, ec);

  std::unique_ptr<AuthEmulator> e(new AuthEmulator());
  e->port_ = options.port ? options.port : FreePort();
  // The hub and the logging service listen too; their default ports would clash
  // between emulators started side by side.
  const int hub = FreePort();
  const int logging = FreePort();
  const std::string config =
      "{\"emulators\":{\"auth\":{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(e->port_) +
      "},\"hub\":{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(hub) +
      "},\"logging\":{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(logging) +
      "},\"ui\":{\"enabled\":false}}}\n";
  const auto configFile = options.workDir / "firebase.json";
  if (!WriteFileAtomic(configFile, config))
    throw std::runtime_error("cannot write " + configFile.string());
  e->log_ = options.workDir / "emulator.log";

  // Absolute: the child starts in the work folder.
  const std::string cli = std::filesystem::absolute(options.cli).string();
  const std::string configArg = configFile.string();
  std::vector<std::string> args = {cli,         "emulators:start", "--only",   "auth",
                                   "--project", options.projectId, "--config", configArg};
  std::vector<char*> argv;
  // These pointers refer to the strings in args, so args must stay unchanged and alive until
  // posix_spawn has returned. The same holds for env and envp below.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Its own HOME and TMPDIR: the CLI keeps settings in the home folder and the hub
  // writes a locator file named after the project into the temp folder.
  std::vector<std::string> env;
  // The inherited values are dropped rather than just followed by new ones, since with duplicate
  // names it would be up to the child which one counts.
  for (char** p = environ; *p; ++p) {
    const std::string_view entry(*p);
    if (entry.starts_with("HOME=") || entry.starts_with("TMPDIR=") ||
        entry.starts_with("XDG_CONFIG_HOME="))
      continue;
    env.emplace_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("TMPDIR=" + tmp.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order. Stdout must be the log before stderr is duplicated
  // from it, and the log is opened before the change of folder, so its path is resolved from the
  // parent's folder.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, e->log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so stopping it reaches whatever it starts, and a terminal's
  // Ctrl-C reaches the host, which then stops it in order.
  posix_spawnattr_setpgroup(&attr, 0);
  // Without this flag the group setting is ignored. Group 0 gives the child a group numbered like
  // its own pid, which is why kill with the negated pid reaches the whole group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  const int rc = posix_spawn(&e->pid_, cli.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno. Resetting pid_ to -1 makes the
  // destructor a no-op when the exception destroys the object.
  if (rc != 0) {
    e->pid_ = -1;
    throw std::runtime_error("cannot start the authentication emulator: " +
                             std::string(std::strerror(rc)));
  }
  return e;
}

AuthEmulator::~AuthEmulator() {
  // The pid check also protects other processes: negating -1 would signal process 1, and 0 would
  // signal the caller's own group.
  if (pid_ <= 0 || detached_) return;
  ::kill(-pid_, SIGTERM);
  // Allows ten seconds for an orderly end, polling every 20 ms so that a quick exit is noticed
  // soon. After that the group is killed, and the blocking wait collects the child so no zombie
  // remains.
  const double deadline = Now() + 10;
  while (!reaped_ && Now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_)
      reaped_ = true;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!reaped_) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string AuthEmulator::address() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

bool AuthEmulator::Running() {
  if (reaped_ || pid_ <= 0) return false;
  int status = 0;
  // A child can be reaped only once, so the result is kept in reaped_; later calls and the
  // destructor rely on it instead of waiting again.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

bool AuthEmulator::WaitReady(double timeoutSeconds) {
  const double deadline = Now() + timeoutSeconds;
  while (Now() < deadline) {
    // A child that has ended can never answer, so a failed start is reported at once instead of at
    // the deadline.
    if (!Running()) return false;
    // One probe may take a second, so the call can overrun: with a timeout of 5, a probe begun at
    // 4.9 may end near 5.9.
    if (Answers(address(), 1)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void AuthEmulator::Stop(pid_t pid) {
  if (pid <= 0 || !IsEmulatorProcess(pid)) return;
  ::kill(-pid, SIGTERM);
  const double deadline = Now() + 10;
  // The process need not be a child of the caller, so it is watched by pid rather than waited for.
  // The command line is checked again each round, and once more before SIGKILL, because the pid
  // may meanwhile belong to another program.
  while (Alive(pid) && IsEmulatorProcess(pid) && Now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (Alive(pid) && IsEmulatorProcess(pid)) ::kill(-pid, SIGKILL);
}

}  // namespace zarnovel::platform::desktop
