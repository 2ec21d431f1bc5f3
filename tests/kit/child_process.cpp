/*
 * Starts a program with posix_spawn, feeds its stdin through a pipe and collects its stdout and
 * stderr in a file. Running() is where the child is reaped: it polls waitpid and keeps the status,
 * and Signal, Wait and the destructor ask it first, so a reaped pid gets no signal. Wait is built
 * on WaitUntil, which polls any condition.
 */
#include "kit/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "platform/file_util.hpp"

extern char** environ;

namespace zarnovel::testkit {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& output)
    : output_(output) {
  // Typing into a child that has ended must fail, not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  int pipeFds[2];
  // O_CLOEXEC keeps the write end out of the child, which would otherwise hold its own stdin open
  // and never see its end. The dup2 copy on descriptor 0 does not inherit the flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // The actions run in the order added, so descriptor 1 is already the file here; both streams
  // then share one file offset.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  stdin_ = pipeFds[1];
  if (rc != 0) {
    ::close(stdin_);
    throw std::runtime_error("cannot start " + argv.at(0));
  }
}

ChildProcess::~ChildProcess() {
  if (Running()) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  if (stdin_ >= 0) ::close(stdin_);
}

bool ChildProcess::Running() {
  if (status_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    return false;
  }
  // Zero means the child is still running. An error from waitpid counts as not running and leaves
  // status_ empty.
  return r == 0;
}

void ChildProcess::Signal(int signal) {
  if (Running()) ::kill(pid_, signal);
}

void ChildProcess::Type(std::string_view keys) {
  // A child that stopped reading makes this fail; the test then sees its output.
  [[maybe_unused]] const auto n = ::write(stdin_, keys.data(), keys.size());
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  WaitUntil([this] { return !Running(); }, timeout);
  return status_;
}

std::string ChildProcess::Output() const {
  return platform::ReadFile(output_).value_or("");
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Testing before looking at the clock gives the condition at least one try, even with a zero
    // timeout.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace zarnovel::testkit
