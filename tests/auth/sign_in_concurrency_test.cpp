// Native callbacks arrive on the Java thread and backend answers on the network
// thread; what the game sees (UserChanged, onLinked, task continuations) runs on
// the main thread only, while other threads subscribe and unsubscribe.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "auth_env.hpp"
#include "kit/http_server.hpp"

namespace zarnovel {
namespace {

using testkit::HttpAnswer;
using testkit::RecordedRequest;

const std::string kAccounts = "/identitytoolkit.googleapis.com/v1/accounts:";

HttpAnswer Json(const std::string& body) {
  return {.body = body, .contentType = "application/json"};
}

TEST(SignInConcurrency, WhatTheGameSeesRunsOnTheMainThread) {
  testkit::HttpServer server;
  // The counter gives each sign-up its own localId, guest-0, guest-1 and so on, so successive
  // guests are different users. It is atomic because the handler runs on the server's side while
  // the test thread goes on.
  std::atomic<int> users{0};
  server.Answer(kAccounts + "signUp", [&](const RecordedRequest&) {
    const std::string id = "guest-" + std::to_string(users.fetch_add(1));
    return Json(R"({"idToken":"t-)" + id + R"(","refreshToken":"r-)" + id +
                R"(","expiresIn":"3600","localId":")" + id + R"("})");
  });
  server.Answer(kAccounts + "signInWithIdp", Json(R"({"idToken":"t-g","refreshToken":"r-g",)"
                                                  R"("expiresIn":"3600","localId":"g"})"));
  server.Answer(
      kAccounts + "lookup",
      Json(R"({"users":[{"localId":"g","providerUserInfo":[{"providerId":"google.com"}]}]})"));
  server.Answer("/securetoken.googleapis.com/v1/token",
                Json(R"({"id_token":"t-new","refresh_token":"r-new","expires_in":"3600"})"));
  testkit::AuthEnv env({.address = server.url(""), .emulator = false});
  auto& auth = env.service();

  const auto main = std::this_thread::get_id();
  std::atomic<int> offMain{0};
  std::atomic<int> seen{0};
  // One probe serves as UserChanged handler, onLinked callback and task continuation. It compares
  // against the test's own thread, which pumps the frames and so is the main thread here.
  auto check = [&] {
    seen.fetch_add(1);
    if (std::this_thread::get_id() != main) offMain.fetch_add(1);
  };
  auth.AddUserChanged(check);

  std::atomic<bool> stop{false};
  std::thread subscriber([&] {
    while (!stop.load()) {
      const auto token = auth.AddUserChanged([] {});
      auth.RemoveUserChanged(token);
    }
  });

  std::vector<Task<std::string>> tasks;
  for (int round = 0; round < 8; ++round) {
    auto guest = auth.SignInGuestAsync();
    ASSERT_TRUE(env.Await(guest));
    guest.Then([&](const Task<std::string>&) { check(); });
    // The link and the Google sign-in start without a wait between them, so their native callbacks
    // and backend answers can overlap.
    tasks.push_back(auth.LinkGuestAsync(ShellAuthProvider::Google, check));
    tasks.push_back(auth.SignInGoogleAsync());
    for (auto& t : tasks) t.Then([&](const Task<std::string>&) { check(); });
    ASSERT_TRUE(env.RunUntil([&] {
      for (auto& t : tasks)
        if (!t.IsDone()) return false;
      return true;
    }));
    tasks.clear();
  }
  // A task can report IsDone before its continuation has run, hence the extra frames before
  // counting.
  env.platform().RunFrames(3);  // the last continuations
  stop.store(true);
  subscriber.join();
  // Three continuations in each of 8 rounds make only 24 calls, so passing 30 also takes calls
  // from UserChanged or onLinked. Without this bound, a zero in offMain could mean that hardly
  // anything was called.
  EXPECT_GT(seen.load(), 30);
  EXPECT_EQ(offMain.load(), 0);
}

}  // namespace
}  // namespace zarnovel
