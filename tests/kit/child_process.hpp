#pragma once
// A child process for the tests that run a program: its stdout and stderr go to one
// file the test reads while it runs; its stdin is a pipe the test can type into.
// The destructor kills a child that is still running and reaps it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarnovel::testkit {

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool Running();
  void Signal(int signal);
  void Type(std::string_view keys);
  // The wait status once the child ended within `timeout`; nothing otherwise.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Everything the child wrote so far.
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_;
};

// Polls `condition` every 20 ms until it holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace zarnovel::testkit
