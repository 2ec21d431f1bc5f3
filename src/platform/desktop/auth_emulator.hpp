#pragma once
// The local authentication emulator (the one in the npm package firebase-tools)
// as a child process: started on loopback ports with a generated configuration
// and a demo project, so it works offline and touches no real project. Used by
// the desktop host and by the tests.
//
// Its start-up is slow (it compiles its request schemas: seconds of CPU), so
// Start() returns at once and WaitReady() or the backend's readiness probe waits.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zarnovel::platform::desktop {

struct AuthEmulatorOptions {
  std::filesystem::path cli;      // the firebase command (.../node_modules/.bin/firebase)
  std::filesystem::path workDir;  // configuration, its temp folder and its log go here
  int port = 0;                   // 0: a free loopback port
  std::string projectId = "demo-zarnovel";
};

class AuthEmulator {
 public:
  // Starts the process; throws std::runtime_error when it cannot start.
  static std::unique_ptr<AuthEmulator> Start(const AuthEmulatorOptions& options);
  // Stops it (its whole process group) and reaps it, unless Detach()ed.
  ~AuthEmulator();
  AuthEmulator(const AuthEmulator&) = delete;
  AuthEmulator& operator=(const AuthEmulator&) = delete;

  // "http://127.0.0.1:<port>"
  std::string address() const;
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& logFile() const { return log_; }

  // Blocks until the emulator answers, it ends, or the time is up.
  bool WaitReady(double timeoutSeconds);
  bool Running();
  // Leaves the process running past this object (another process stops it).
  void Detach() { detached_ = true; }

  // Stops an emulator by its process id (its group), when that process still is one.
  static void Stop(pid_t pid);
  // Whether a GET of `address` + "/" succeeds within `timeoutSeconds` (blocking).
  static bool Answers(const std::string& address, double timeoutSeconds);
  // A loopback port nobody listens on right now.
  static int FreePort();

 private:
  AuthEmulator() = default;
  pid_t pid_ = -1;
  int port_ = 0;
  bool detached_ = false;
  bool reaped_ = false;
  std::filesystem::path log_;
};

}  // namespace zarnovel::platform::desktop
