#pragma once
// The desktop host as a user runs it: the sample app as the build assembles it,
// in a folder of its own with server addresses nobody answers on, a data
// folder, and ways to run the real program over them.

#include <filesystem>
#include <string>
#include <vector>

#include "kit/temp_dir.hpp"

namespace zarnovel::host::testing {

// The host runs in real time; sanitizer builds run it several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif

class HostApp {
 public:
  HostApp();

  const std::filesystem::path& app() const { return app_.path(); }
  const std::filesystem::path& data() const { return data_.path(); }
  // The package address the app asks (a port that refuses connections).
  const std::string& paketBaseUrl() const { return paketBaseUrl_; }
  int port() const { return port_; }
  // Without its embedded build's list, the game cannot load: the loading
  // screen ends on an error with its retry, store and support buttons.
  void BreakEmbeddedBuild() const;

  // The host's command line: the program, then `args`.
  static std::vector<std::string> Command(const std::vector<std::string>& args);

 private:
  testkit::TempDir app_{"zv-host-app"};
  testkit::TempDir data_{"zv-host-data"};
  int port_ = 0;
  std::string paketBaseUrl_;
};

struct Ran {
  int code = -1;       // the exit code; -1 when it did not exit normally
  std::string output;  // stdout and stderr, to a file
};
// Runs the host with `args` to its end (stdin a pipe, so no terminal anywhere).
Ran RunHost(const std::vector<std::string>& args);

}  // namespace zarnovel::host::testing
