/*
 * Drives the `ip` and `sysctl` tools to make and remove network namespaces, and moves threads into
 * them with setns. The commands go through Spawn, which starts a program without waiting; Run
 * waits and collects output, and RunChecked turns a bad exit into an exception. Cleanup uses Run,
 * where a failing command is tolerated, and setup uses RunChecked. Enter hands out a Scope that
 * holds the thread's former namespace open until it goes back.
 */
#include "platform/webrtc/net_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/file_util.hpp"

extern char** environ;

namespace zarnovel::platform::webrtc {
namespace {

// Output of a command, read from a temporary file so a chatty child never blocks on a pipe.
struct Captured {
  int status = -1;
  std::string output;
};

// Throws only when there is no temporary file or the program cannot start; a failing exit is left
// in `status` for the caller to judge.
Captured Run(const std::vector<std::string>& argv) {
  // A writable array, because mkstemp puts the chosen name in place of the X's. The file is
  // unlinked at once and lives on through its descriptor, so nothing is left behind even if this
  // process is killed.
  char path[] = "/tmp/zv-netns-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error(std::string("no temporary file: ") + std::strerror(errno));
  UniqueFd out(fd);
  ::unlink(path);

  const pid_t pid = Spawn(argv, fd, false);
  Captured result;
  // A signal can interrupt the wait; without the retry the output would be read while the child
  // still writes. The child shares this descriptor's file offset, hence the seek back to the
  // start.
  while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) result.output.append(buffer, n);
  while (!result.output.empty() && (result.output.back() == '\n' || result.output.back() == ' '))
    result.output.pop_back();
  return result;
}

std::string Joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

// `ip netns` keeps each named namespace as a file in this folder.
bool Exists(const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists("/run/netns/" + name, ec);
}

}  // namespace

// `argv` needs at least the program's name. The caller must reap the returned process.
pid_t Spawn(const std::vector<std::string>& argv, int output, bool ownGroup) {
  // The spawn call wants mutable, null-terminated strings, so it gets pointers into this copy,
  // which must stay unchanged until the call is done.
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates do not inherit close-on-exec, so `output` itself may carry that flag and still
  // reach the child as 1 and 2.
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  posix_spawn_file_actions_adddup2(&actions, output, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (ownGroup) {
    // Group 0 means a new group whose number is the child's own process number.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = -1;
  // The error comes back as the return value, not in errno.
  const int rc = posix_spawnp(&pid, raw[0], &actions, &attr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

void RunChecked(const std::vector<std::string>& argv) {
  const Captured r = Run(argv);
  // A program killed by a signal has no exit code and counts as failed too.
  if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0)
    throw std::runtime_error("`" + Joined(argv) + "` failed" +
                             (r.output.empty() ? std::string() : ": " + r.output));
}

void NetNamespace::RemoveLeftovers(const std::string& prefix) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // With the prefix "zvt", "zvt123" gives 123, while "zvt" and "zvtab" are left alone.
    const std::string pid = name.substr(prefix.size());
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::filesystem::exists("/proc/" + pid, ec)) continue;  // its run is still going
    // One process number per line. They are killed before the delete, because deleting only
    // removes the name: a namespace lives on while a process is in it.
    const Captured inside = Run({"ip", "netns", "pids", name});
    std::size_t start = 0;
    while (start < inside.output.size()) {
      const std::size_t end = inside.output.find('\n', start);
      const std::string line = inside.output.substr(start, end - start);
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
        ::kill(static_cast<pid_t>(std::stol(line)), SIGKILL);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    Run({"ip", "netns", "delete", name});
  }
}

NetNamespace::NetNamespace(std::string name) : name_(std::move(name)) {
  if (::geteuid() != 0)
    throw std::runtime_error("making the network namespace " + name_ +
                             " needs root (CAP_NET_ADMIN); run as root, as CI does");
  if (Exists(name_)) Run({"ip", "netns", "delete", name_});
  RunChecked({"ip", "netns", "add", name_});
  // The destructor does not run for an object whose constructor throws, so a half-made namespace
  // is deleted here and the error passed on.
  try {
    const std::vector<std::string> in = {"ip", "netns", "exec", name_};
    auto exec = [&](std::vector<std::string> argv) {
      argv.insert(argv.begin(), in.begin(), in.end());
      RunChecked(argv);
    };
    // IPv6 goes off before the veth pair exists: "default" is what interfaces made later start
    // with, so neither end gets an IPv6 address.
    exec({"sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1"});
    exec({"sysctl", "-q", "-w", "net.ipv6.conf.default.disable_ipv6=1"});
    // Linux carries traffic between a machine's own addresses over loopback, so the two ends could
    // not reach each other with it down.
    exec({"ip", "link", "set", "lo", "up"});
    exec({"ip", "link", "add", kServerInterface, "type", "veth", "peer", "name", kClientInterface});
    exec({"ip", "addr", "add", std::string(kServerAddress) + "/32", "dev", kServerInterface});
    exec({"ip", "addr", "add", std::string(kClientAddress) + "/32", "dev", kClientInterface});
    exec({"ip", "link", "set", kServerInterface, "up"});
    exec({"ip", "link", "set", kClientInterface, "up"});
  } catch (...) {
    Run({"ip", "netns", "delete", name_});
    throw;
  }
}

NetNamespace::~NetNamespace() {
  try {
    Run({"ip", "netns", "delete", name_});
  } catch (...) {
    // Nothing more can be done from a destructor; a later run removes it first.
  }
}

std::unique_ptr<NetNamespace::Scope> NetNamespace::Enter() const {
  // setns moves only the calling thread, so the way back is that thread's own namespace, not the
  // process's. The open descriptor also keeps it alive.
  const int previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (previous < 0)
    throw std::runtime_error(std::string("cannot open this thread's namespace: ") +
                             std::strerror(errno));
  const std::string path = "/run/netns/" + name_;
  const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (target < 0) {
    const int err = errno;
    ::close(previous);
    throw std::runtime_error("cannot open " + path + ": " + std::strerror(err));
  }
  const int rc = ::setns(target, CLONE_NEWNET);
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(target);
  if (rc != 0) {
    ::close(previous);
    throw std::runtime_error("cannot enter the namespace " + name_ + ": " + std::strerror(err));
  }
  return std::unique_ptr<Scope>(new Scope(previous));
}

// Must run on the thread that called Enter, since it moves whichever thread runs it.
NetNamespace::Scope::~Scope() {
  ::setns(previous_, CLONE_NEWNET);
  ::close(previous_);
}

}  // namespace zarnovel::platform::webrtc
