/*
 * Runs one test of this binary in a second process and reports how it ended. A positive pid_ means
 * a child that is not yet reaped; Kill and WaitStatus reap it and set pid_ to -1. Later calls
 * therefore return at once, and the destructor has nothing left to kill.
 */
#include "kit/child_test.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace zarnovel::testkit {

ChildTest::ChildTest(const std::string& testName, const Env& env) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) entries.emplace_back(*e);
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  // These pointers lead into `entries`, so they are taken only when it is complete; a later
  // push_back could move the strings.
  std::vector<char*> envp;
  for (auto& s : entries) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe", filter = "--gtest_filter=" + testName,
              all = "--gtest_also_run_disabled_tests", brief = "--gtest_brief=1";
  char* argv[] = {program.data(), filter.data(), all.data(), brief.data(), nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int result = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    pid_ = -1;
    throw std::runtime_error("the child test " + testName + " could not be started");
  }
}

ChildTest::~ChildTest() {
  if (pid_ > 0) Kill();
}

void ChildTest::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

int ChildTest::WaitStatus() {
  if (pid_ <= 0) return -1;
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) status = -1;
  pid_ = -1;
  return status;
}

int ChildTest::Wait() {
  const int status = WaitStatus();
  // A child that exits with 3 gives 3; one ended by SIGKILL gives -1, and only WaitStatus shows
  // the signal.
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zarnovel::testkit
