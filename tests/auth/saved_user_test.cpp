// The signed-in user kept in the data folder, read at the next start: a file in
// a bad shape, another project's file, one readable by others, and a saved user
// the service has moved on from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "auth_env.hpp"
#include "kit/http_server.hpp"
#include "kit/temp_dir.hpp"
#include "platform/auth.hpp"
#include "platform/engine.hpp"
#include "platform/file_util.hpp"

namespace zarnovel {
namespace {

using platform::AuthError;
using testkit::FailureMessage;
using testkit::HttpAnswer;
namespace fs = std::filesystem;

// The method name is appended directly after the colon, as in "accounts:signUp".
const std::string kAccounts = "/identitytoolkit.googleapis.com/v1/accounts:";

// The tokens are derived from the user ID, so a test can tell whose session it holds:
// SignedUp("fresh") answers with "id-fresh" and "refresh-fresh". The lifetime is a string of
// seconds.
HttpAnswer SignedUp(const std::string& userId) {
  return {.body = R"({"idToken":"id-)" + userId + R"(","refreshToken":"refresh-)" + userId +
                  R"(","expiresIn":"3600","localId":")" + userId + R"("})",
          .contentType = "application/json"};
}

// `providers` is pasted in as raw JSON and must be an array. The default empty one describes a
// user with no linked provider, that is, a guest.
HttpAnswer LookedUp(const std::string& userId, const std::string& providers = "[]") {
  return {
      .body = R"({"users":[{"localId":")" + userId + R"(","providerUserInfo":)" + providers + "}]}",
      .contentType = "application/json"};
}

// Turning the emulator flag off drops the readiness probe, so the scripted server isn't asked for
// it. The half-second request timeout keeps the case with a stalled answer short.
testkit::AuthEnv Env(const std::string& address, const fs::path& data,
                     const std::string& apiKey = "test-api-key") {
  return testkit::AuthEnv({.address = address,
                           .apiKey = apiKey,
                           .emulator = false,
                           .dataFolder = data,
                           .requestTimeoutSeconds = 0.5});
}

// A saved guest as a build before the project was kept wrote it: such a file is
// taken as the current project's, so tests can write one without the project tag.
std::string SavedGuest(const std::string& userId) {
  // Wall-clock seconds since the epoch, one hour ahead, so the saved ID token has not expired when
  // the test starts. A steady clock would not do, as its epoch is unspecified.
  const double expiresAt =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() +
      3600;
  return nlohmann::json{{"version", 1},
                        {"userId", userId},
                        {"isAnonymous", true},
                        {"photoUrl", ""},
                        {"providerIds", nlohmann::json::array()},
                        {"idToken", "id-" + userId},
                        {"refreshToken", "r-old"},
                        {"expiresAt", expiresAt}}
      .dump();
}

// Result is read only once the task has ended; a timeout counts as not ready.
bool Ready(testkit::AuthEnv& env) {
  auto ready = env.service().EnsureInitializedAsync();
  return env.Await(ready) && ready.Result();
}

// The mask keeps the nine permission bits and drops the file type. A file that cannot be read by
// stat gives 0, which can't be mistaken for the expected 0600.
unsigned ModeOf(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(SavedUser, AnUnreadableFileStartsANewSessionWithAConsoleLine) {
  // One defect per entry: isAnonymous as a string, expiresAt as a word, providerIds as a string,
  // userId as a number, version as a string, no refreshToken, and JSON cut off in the middle of a
  // value.
  const char* files[] = {
      R"({"version":1,"userId":"old","isAnonymous":"yes","refreshToken":"r"})",
      R"({"version":1,"userId":"old","isAnonymous":true,"refreshToken":"r","expiresAt":"soon"})",
      R"({"version":1,"userId":"old","isAnonymous":true,"refreshToken":"r","providerIds":"g"})",
      R"({"version":1,"userId":7,"isAnonymous":true,"refreshToken":"r"})",
      R"({"version":"1","userId":"old","isAnonymous":true,"refreshToken":"r"})",
      R"({"version":1,"userId":"old","isAnonymous":true})",
      "{\"version\":1,\"userId\":\"ol",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    testkit::TempDir data("zv-auth-saved");
    testkit::WriteFile(data.path() / platform::desktop::kAuthUserFileName, file);
    testkit::HttpServer server;
    server.Answer(kAccounts + "signUp", SignedUp("fresh"));
    auto env = Env(server.url(""), data.path());
    auto guest = env.service().SignInGuestAsync();
    ASSERT_TRUE(env.Await(guest));
    ASSERT_FALSE(guest.IsFaulted()) << FailureMessage(guest);
    // The files that name a user say "old" or 7, so "fresh" can only come from the server's signUp
    // answer.
    EXPECT_EQ(env.platform().engine().auth().CurrentUser()->userId, "fresh");
    EXPECT_TRUE(env.platform().console().Contains(
        platform::LogType::Warning, "[Auth] the saved user in auth-user.json cannot be read"));
    // The save may land after the sign-in task is done, so the file is polled instead of read
    // once.
    EXPECT_TRUE(env.RunUntil([&] {
      return platform::ReadFile(env.userFile()).value_or("").find("fresh") != std::string::npos;
    }));
  }
}

TEST(SavedUser, AnotherProjectsSessionIsDropped) {
  // A saved session is kept only if both the endpoint and the API key match those it was saved
  // under; the second and third rows change one of them each.
  const struct {
    const char* name;
    bool sameServer;
    const char* apiKey;
    bool kept;
  } cases[] = {
      {"same project", true, "key-a", true},
      {"another API key", true, "key-b", false},
      {"another endpoint", false, "key-a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir data("zv-auth-project");
    testkit::HttpServer a;
    testkit::HttpServer b;
    // Each server signs up its own user, so an ID or token shows which server it came from.
    for (auto* server : {&a, &b}) {
      const std::string user = server == &a ? "user-a" : "user-b";
      server->Answer(kAccounts + "signUp", SignedUp(user));
      server->Answer(kAccounts + "lookup", LookedUp(user));
    }
    {
      // The inner scope ends the first platform before the next one opens the same data folder, as
      // a restart would.
      auto first = Env(a.url(""), data.path(), "key-a");
      auto guest = first.service().SignInGuestAsync();
      ASSERT_TRUE(first.Await(guest));
      ASSERT_TRUE(first.RunUntil([&] { return fs::exists(first.userFile()); }));
    }
    auto next = Env(c.sameServer ? a.url("") : b.url(""), data.path(), c.apiKey);
    ASSERT_TRUE(Ready(next));
    EXPECT_EQ(next.service().IsGuest(), c.kept);
    auto token = next.service().GetIdTokenAsync();
    ASSERT_TRUE(next.Await(token));
    // A kept session still has the token from the first sign-up, "id-user-a". A dropped one leaves
    // the user signed out, and the task then yields no token rather than another project's.
    EXPECT_EQ(token.Result(), c.kept ? std::optional<std::string>("id-user-a") : std::nullopt);
    EXPECT_EQ(next.platform().console().Contains("belongs to another project"), !c.kept);
    if (!c.kept) {
      EXPECT_TRUE(next.RunUntil([&] { return !fs::exists(next.userFile()); }));
      auto guest = next.service().SignInGuestAsync();
      ASSERT_TRUE(next.Await(guest));
      // With only the key changed, the new guest comes from server a again and gets the same
      // scripted token; with the endpoint changed it comes from b.
      EXPECT_EQ(guest.Result(), c.sameServer ? "id-user-a" : "id-user-b");
    }
  }
}

// What the service says of the saved user at start decides what the game sees;
// the file and a kill's leftover temporary file follow.
TEST(SavedUser, TheServiceBringsTheSavedUserUpToDateBeforeItIsReported) {
  // A definite answer that the user is gone, or that names another ID, ends the session. No answer
  // at all keeps it, so a player who is offline stays signed in.
  const struct {
    const char* name;
    HttpAnswer lookup;
    bool signedIn;
    AuthSessionKind kind;
  } cases[] = {
      {"linked meanwhile", LookedUp("u1", R"([{"providerId":"google.com"}])"), true,
       AuthSessionKind::Google},
      {"still a guest", LookedUp("u1"), true, AuthSessionKind::Guest},
      {"gone",
       {.status = 400, .body = R"({"error":{"message":"USER_NOT_FOUND"}})"},
       false,
       AuthSessionKind::Guest},
      {"another account", LookedUp("u2"), false, AuthSessionKind::Guest},
      {"offline", {.stall = true}, true, AuthSessionKind::Guest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir data("zv-auth-check");
    const auto file = data.path() / platform::desktop::kAuthUserFileName;
    testkit::WriteFile(file, SavedGuest("u1"));
    ::chmod(file.c_str(), 0644);
    // Appends to the whole name, giving auth-user.json.tmp next to the saved file.
    auto temp = file;
    temp += ".tmp";
    testkit::WriteFile(temp, "half a save");
    testkit::HttpServer server;
    server.Answer(kAccounts + "lookup", c.lookup);
    auto env = Env(server.url(""), data.path());
    // The leftover has to be gone as soon as the platform is built, before the service is asked
    // for anything.
    EXPECT_FALSE(fs::exists(temp));
    ASSERT_TRUE(Ready(env));
    // One request even in the stalled case: the timeout is not followed by a second try before the
    // service reports ready.
    ASSERT_EQ(server.requests(kAccounts + "lookup").size(), 1u);
    EXPECT_EQ(env.platform().engine().auth().CurrentUser().has_value(), c.signedIn);
    EXPECT_EQ(env.service().SessionKind(), c.kind);
    // SessionKind is Guest for a signed-out user too, so only IsGuest tells the "gone" row from
    // the "still a guest" row.
    EXPECT_EQ(env.service().IsGuest(), c.signedIn && c.kind == AuthSessionKind::Guest);
    if (c.signedIn) {
      // The file was set to 0644 above, so owner-only access here shows that the start tightened
      // it, even where the user didn't change.
      EXPECT_EQ(ModeOf(file), 0600u);
      if (c.kind == AuthSessionKind::Google) {
        EXPECT_TRUE(env.RunUntil([&] {
          return platform::ReadFile(file).value_or("").find("google.com") != std::string::npos;
        }));
      }
    } else {
      EXPECT_TRUE(env.RunUntil([&] { return !fs::exists(file); }));
    }
    // A second readiness check does not ask again.
    ASSERT_TRUE(Ready(env));
    EXPECT_EQ(server.requests(kAccounts + "lookup").size(), 1u);
  }
}

TEST(SavedUser, AWronglyTypedMemberOfAnAnswerIsTheServicesFailure) {
  testkit::HttpServer server;
  // Only needConfirmation has the wrong type, a string where a boolean belongs, so the error must
  // name that member.
  server.Answer(kAccounts + "signInWithIdp",
                HttpAnswer{.body = R"({"idToken":"i","refreshToken":"r","localId":"u",)"
                                   R"("needConfirmation":"yes"})",
                           .contentType = "application/json"});
  testkit::TempDir data("zv-auth-typed");
  auto env = Env(server.url(""), data.path());
  auto task = env.service().SignInGoogleAsync();
  ASSERT_TRUE(env.Await(task));
  ASSERT_TRUE(task.IsFaulted());
  const std::string message = FailureMessage(task);
  EXPECT_EQ(message, "The identity service's answer has a malformed needConfirmation.");
  EXPECT_EQ(env.service().LastError(), message);
  try {
    // The task's exception carries the message for the game, and the backend's AuthException is
    // nested inside it. rethrow_if_nested does nothing when there is no nested exception, and one
    // of another type is swallowed, so in both cases `wrapped` stays false and the test fails.
    std::rethrow_exception(task.Error());
  } catch (const std::exception& e) {
    bool wrapped = false;
    try {
      std::rethrow_if_nested(e);
    } catch (const platform::AuthException& inner) {
      wrapped = inner.ErrorCode() == AuthError::Failure;
    } catch (...) {
    }
    EXPECT_TRUE(wrapped);
  }
}

}  // namespace
}  // namespace zarnovel
