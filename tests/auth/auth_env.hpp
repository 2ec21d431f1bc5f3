#pragma once
// A test platform whose identity service is the REST backend, pointed at the
// shared emulator or at the kit's scripted server, with the app's simulated
// sign-in classes on its Android side.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "auth/firebase_auth_service.hpp"
#include "kit/test_platform.hpp"
#include "platform/desktop/rest_auth.hpp"
#include "platform/sim/sim_sign_in.hpp"
#include "zarnovel/task.hpp"

namespace zarnovel::testkit {

struct AuthEnvOptions {
  std::string address;  // the emulator or a scripted server
  std::string apiKey = "test-api-key";
  bool emulator = true;                // readiness probe and Play Games codes as ID tokens
  std::filesystem::path dataFolder{};  // kept across two platforms (a restart)
  double requestTimeoutSeconds = 15;
  std::optional<double> refreshMarginSeconds{};
};

class AuthEnv {
 public:
  explicit AuthEnv(AuthEnvOptions options);

  TestPlatform& platform() { return *platform_; }
  platform::sim::SimSignIn& signIn() { return *signIn_; }
  auth::FirebaseAuthService& service() { return *service_; }
  std::filesystem::path userFile() const;

  // Runs frames until the task is done (true) or 20 s of wall time pass. Records
  // the longest frame.
  template <class T>
  bool Await(const Task<T>& task, double timeoutSeconds = 20) {
    return RunUntil([&] { return task.IsDone(); }, timeoutSeconds);
  }
  bool RunUntil(const std::function<bool()>& done, double timeoutSeconds = 20);
  double longestFrameSeconds() const { return longest_; }

 private:
  std::unique_ptr<TestPlatform> platform_;
  std::unique_ptr<platform::sim::SimSignIn> signIn_;
  auth::FirebaseAuthService* service_ = nullptr;
  double longest_ = 0;
};

// A Google account nobody used before in this emulator.
platform::sim::SimAccount FreshAccount(const std::string& label);

// The failure's message, or "" when the task did not fail.
template <class T>
std::string FailureMessage(const Task<T>& task) {
  if (!task.IsFaulted()) return "";
  try {
    std::rethrow_exception(task.Error());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace zarnovel::testkit
