#pragma once
// A test run in a child process: this test binary started again with a filter
// that picks one (disabled) entry test, and extra environment entries that
// tell it what to do. Tests use it for what one process cannot show: a kill -9
// at a given moment, or a second start over the same data folder.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace zarnovel::testkit {

class ChildTest {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  // Starts `/proc/self/exe --gtest_filter=<testName> --gtest_also_run_disabled_tests`;
  // the child's stdout (its own test output) goes to /dev/null. Throws when it cannot start.
  ChildTest(const std::string& testName, const Env& env);
  // A child still running is killed and reaped.
  ~ChildTest();
  ChildTest(const ChildTest&) = delete;
  ChildTest& operator=(const ChildTest&) = delete;

  pid_t pid() const { return pid_; }
  // SIGKILL, then reaps it.
  void Kill();
  // Waits for the end and gives the raw wait status (for WIFSIGNALED and friends).
  int WaitStatus();
  // Waits for the end; the exit code, -1 when it did not exit normally.
  int Wait();

 private:
  pid_t pid_ = -1;
};

}  // namespace zarnovel::testkit
