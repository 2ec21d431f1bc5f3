// Signing in, linking and refreshing leave no token or credential in what a
// person or a server of ours can read: console lines, the shell's log files and
// other files of the data folder, the diagnostics, telemetry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "auth/android_auth_bridge.hpp"
#include "auth_env.hpp"
#include "core/package/paket_telemetri.hpp"
#include "core/support/shell_log.hpp"
#include "core/support/shell_tani.hpp"
#include "kit/auth_emulator.hpp"
#include "kit/http_server.hpp"
#include "platform/file_util.hpp"

namespace zarnovel {
namespace {

using platform::sim::SimSignInStep;

TEST(SignInSecrets, NoTokenReachesConsoleLogsDiagnosticsOrTelemetry) {
  testkit::HttpServer api;
  api.Answer("/api/paket/olay", testkit::HttpAnswer{.status = 200, .body = "{}"});
  testkit::AuthEnv env({.address = testkit::AuthEmulatorAddress()});
  testkit::WriteFile(env.platform().folders().resources / "AppConfig.json",
                     R"({"apiBaseUrl": ")" + api.url("/api") + R"("})");
  core::ShellLog::Kur();
  auto& auth = env.service();

  std::set<std::string> secrets;
  auto keep = [&](const std::string& token) {
    if (!token.empty()) secrets.insert(token);
    // The user file is written on a thread of its own: wait until it holds the token.
    env.RunUntil([&] {
      return platform::ReadFile(env.userFile()).value_or("").find(token) != std::string::npos;
    });
    const auto file = platform::ReadFile(env.userFile());
    if (!file) return;
    const auto j = nlohmann::json::parse(*file);
    secrets.insert(j.at("idToken").get<std::string>());
    secrets.insert(j.at("refreshToken").get<std::string>());
  };
  auto get = [&](const Task<std::string>& task) {
    EXPECT_TRUE(env.Await(task));
    return task.IsFaulted() ? std::string() : task.Result();
  };

  keep(get(auth.SignInGuestAsync()));
  auto account = testkit::FreshAccount("gizli");
  env.signIn().Queue(auth::AndroidAuthBridge::GoogleClass, SimSignInStep::Choose(account));
  keep(get(auth.LinkGuestAsync(ShellAuthProvider::Google, {})));
  auto refreshed = auth.GetIdTokenAsync(true);
  ASSERT_TRUE(env.Await(refreshed));
  keep(refreshed.Result().value_or(""));
  auth.SignOutSocial();
  keep(get(auth.SignInGuestAsync()));
  // The same account again: a refused link whose failure is written out below.
  env.signIn().Queue(auth::AndroidAuthBridge::GoogleClass, SimSignInStep::Choose(account));
  auto refused = auth.LinkGuestAsync(ShellAuthProvider::Google, {});
  ASSERT_TRUE(env.Await(refused));
  ASSERT_TRUE(refused.IsFaulted());
  ASSERT_GE(secrets.size(), 6u);

  core::PaketTelemetri::Olay("giris_denemesi", auth.LastError());
  core::PaketTelemetri::Gonder();
  ASSERT_TRUE(env.RunUntil([&] { return !api.requests("/api/paket/olay").empty(); }));

  struct Source {
    std::string name;
    std::string text;
  };
  std::vector<Source> sources;
  for (const auto& line : env.platform().console().Captured())
    sources.push_back({"console", line.message + "\n" + line.stack});
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(env.platform().folders().persistentData)) {
    // The kept user is the one file that must hold them (owner-only).
    if (!entry.is_regular_file() || entry.path() == env.userFile()) continue;
    sources.push_back({entry.path().string(), platform::ReadFile(entry.path()).value_or("")});
  }
  sources.push_back({"diagnostics text", core::ShellTani::Metin()});
  sources.push_back({"diagnostics json", core::ShellTani::AlanlarJson()});
  for (const auto& request : api.requests()) sources.push_back({"telemetry", request.body});
  ASSERT_GT(sources.size(), 3u);

  for (const auto& source : sources) {
    for (const auto& secret : secrets)
      EXPECT_EQ(source.text.find(secret), std::string::npos) << "a token in " << source.name;
    // Every token and provider credential here is a JWT: none may appear at all.
    EXPECT_EQ(source.text.find("eyJ"), std::string::npos)
        << "a JWT in " << source.name << ": " << source.text;
  }
}

}  // namespace
}  // namespace zarnovel
