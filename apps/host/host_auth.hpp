#pragma once
// Sign-in on the desktop host: the identity service's address (a local emulator
// by default), starting that emulator when nothing answers there, and the app's
// simulated Java sign-in classes on the Android side.

#include <CLI/CLI.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/auth.hpp"
#include "platform/desktop/auth_emulator.hpp"
#include "platform/engine.hpp"
#include "platform/sim/sim_sign_in.hpp"

namespace zarnovel::host {

struct HostAuthOptions {
  std::string address = "http://127.0.0.1:9099";
  std::string apiKey = "zarnovel-local-key";
  std::filesystem::path emulatorCli;  // the firebase command; empty: never start one
  bool off = false;
};

void AddAuthOptions(CLI::App& cli, HostAuthOptions& options);

class HostAuth {
 public:
  // Looks at the address and starts an emulator when one is needed and can run.
  HostAuth(HostAuthOptions options, std::filesystem::path dataDir);
  // Stops the emulator it started.
  ~HostAuth();
  HostAuth(const HostAuth&) = delete;
  HostAuth& operator=(const HostAuth&) = delete;

  // The engine's identity service; empty while sign-in is off.
  std::function<std::unique_ptr<platform::AuthBackend>(platform::Engine&)> Backend() const;
  // Puts the sign-in classes on the engine's Java side and says what sign-in runs on.
  void Attach(platform::Engine& engine);

 private:
  HostAuthOptions options_;
  std::filesystem::path dataDir_;
  bool on_ = false;
  std::vector<std::string> notes_;
  std::filesystem::path emulatorDir_;
  std::unique_ptr<platform::desktop::AuthEmulator> emulator_;
  std::unique_ptr<platform::sim::SimSignIn> signIn_;
};

}  // namespace zarnovel::host
