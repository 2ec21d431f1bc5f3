// The sign-in service over a broken identity service (the kit's scripted server),
// and without one.
#include <gtest/gtest.h>

#include <string>

#include "auth/android_auth_bridge.hpp"
#include "auth/auth_errors.hpp"
#include "auth/firebase_auth_service.hpp"
#include "auth_env.hpp"
#include "kit/http_server.hpp"
#include "platform/auth.hpp"
#include "platform/engine.hpp"

namespace zarnovel {
namespace {

using platform::AuthError;
using testkit::FailureMessage;
using testkit::HttpAnswer;

// The public host name is the first path segment here, because the service sends its requests to
// the scripted server's address instead. A call name follows the colon directly: kAccounts +
// "signUp" ends in "accounts:signUp".
const std::string kAccounts = "/identitytoolkit.googleapis.com/v1/accounts:";
const std::string kTokens = "/securetoken.googleapis.com/v1/token";
const HttpAnswer kSignedUp{.body = R"({"idToken":"id-secret-1","refreshToken":"refresh-secret-1",)"
                                   R"("expiresIn":"3600","localId":"u1"})",
                           .contentType = "application/json"};

// Turns a task's failure into a comparable code by rethrowing it. Another exception type gives
// nullopt, so the comparison with the expected code fails instead of the exception leaving the
// test. The pointer must hold an exception, since std::rethrow_exception does not accept null.
std::optional<AuthError> CodeOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::AuthException& e) {
    return e.ErrorCode();
  } catch (...) {
  }
  return std::nullopt;
}

// Requests never run on the main thread: one that did would hold a frame for
// the whole answer, the stalled one's 0.5 s time-out at least. The bound stays
// well below that but far above a frame, since a loaded, sanitized machine can
// stretch any frame by tens of milliseconds.
constexpr double kLongestFrameSeconds = 0.25;

// The short time-out lets the stalled case end by itself within half a second. Tests build the
// server before this environment, so it is still there while the environment is torn down.
testkit::AuthEnv Env(const std::string& address) {
  return testkit::AuthEnv({.address = address, .emulator = false, .requestTimeoutSeconds = 0.5});
}

TEST(SignInFaults, GuestSignInFailsCleanlyOnEveryBrokenAnswer) {
  // The expected code separates transport from content. A refused port, a stall and a connection
  // cut after 10 of 100 body bytes are NetworkRequestFailed; an answer that arrives whole but is
  // of no use, such as a 500, HTML or JSON without an idToken, is Failure.
  const struct {
    const char* name;
    std::optional<HttpAnswer> answer;  // none: a refused port
    AuthError code;
  } cases[] = {
      {"refused port", std::nullopt, AuthError::NetworkRequestFailed},
      {"500", HttpAnswer{.status = 500, .body = "oops"}, AuthError::Failure},
      {"stalled", HttpAnswer{.stall = true}, AuthError::NetworkRequestFailed},
      {"not JSON", HttpAnswer{.body = "<html>hello</html>"}, AuthError::Failure},
      {"no token", HttpAnswer{.body = R"({"localId":"u1"})"}, AuthError::Failure},
      {"dropped", HttpAnswer{.body = std::string(100, 'x'), .dropAfter = 10},
       AuthError::NetworkRequestFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::HttpServer server;
    if (c.answer) server.Answer(kAccounts + "signUp", *c.answer);
    const std::string address =
        c.answer ? server.url("") : "http://127.0.0.1:" + std::to_string(server.RefusedPort());
    auto env = Env(address);
    int changes = 0;
    env.service().AddUserChanged([&] { ++changes; });
    auto task = env.service().SignInGuestAsync();
    ASSERT_TRUE(env.Await(task));
    EXPECT_EQ(CodeOf(task.Error()), c.code) << FailureMessage(task);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(env.service().IsGuest());
    EXPECT_FALSE(env.service().LastError().has_value());  // passed on unchanged
    EXPECT_LT(env.longestFrameSeconds(), kLongestFrameSeconds);
    server.Stop();
  }
}

TEST(SignInFaults, ARefusedRefreshTokenEndsTheSession) {
  // The error field comes in two shapes: an object whose message is the code, or a plain string
  // beside a description. Both must end the session, each with its own code.
  const struct {
    const char* body;
    AuthError code;
  } cases[] = {
      {R"({"error":{"code":400,"message":"TOKEN_EXPIRED"}})", AuthError::UserTokenExpired},
      // The token service's OAuth-style answer.
      {R"({"error":"invalid_grant","error_description":"Invalid refresh token"})",
       AuthError::InvalidUserToken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    testkit::HttpServer server;
    server.Answer(kAccounts + "signUp", kSignedUp);
    server.Answer(kTokens,
                  HttpAnswer{.status = 400, .body = c.body, .contentType = "application/json"});
    auto env = Env(server.url(""));
    auto guest = env.service().SignInGuestAsync();
    ASSERT_TRUE(env.Await(guest));
    EXPECT_EQ(guest.Result(), "id-secret-1");
    // The file may appear some time after the task is done. Waiting for it gives the later check
    // its meaning: a file that was not written yet would also count as gone.
    ASSERT_TRUE(env.RunUntil([&] { return std::filesystem::exists(env.userFile()); }));

    // True forces a request to the token service. The token from sign-up is valid for 3600 s, so
    // an unforced call would have no need of one.
    auto refresh = env.service().GetIdTokenAsync(true);
    ASSERT_TRUE(env.Await(refresh));
    EXPECT_EQ(CodeOf(refresh.Error()), c.code);
    EXPECT_FALSE(env.service().IsGuest());
    EXPECT_TRUE(env.RunUntil([&] { return !std::filesystem::exists(env.userFile()); }));
    // With the session over, an unforced call gives an empty result and not a second failure.
    auto none = env.service().GetIdTokenAsync(false);
    ASSERT_TRUE(env.Await(none));
    EXPECT_EQ(none.Result(), std::nullopt);
    // The refresh token went in the form body, never in the address.
    const auto sent = server.requests(kTokens).at(0);
    EXPECT_EQ(sent.body, "grant_type=refresh_token&refresh_token=refresh-secret-1");
    EXPECT_EQ(sent.target.find("refresh-secret"), std::string::npos);
    EXPECT_LT(env.longestFrameSeconds(), kLongestFrameSeconds);
  }
}

// The refusal comes either as HTTP status 400 or as an answer that sets no error status and names
// it in errorMessage. Code that looked at the status alone would take the second for a successful
// link.
TEST(SignInFaults, ARefusedLinkIsAnAccountInUseWhetherByCodeOrInsideTheAnswer) {
  const HttpAnswer answers[] = {
      {.status = 400,
       .body = R"({"error":{"code":400,"message":"CREDENTIAL_ALREADY_IN_USE"}})",
       .contentType = "application/json"},
      {.body = R"({"errorMessage":"FEDERATED_USER_ID_ALREADY_LINKED","providerId":"google.com"})",
       .contentType = "application/json"},
  };
  for (const auto& answer : answers) {
    testkit::HttpServer server;
    server.Answer(kAccounts + "signUp", kSignedUp);
    server.Answer(kAccounts + "signInWithIdp", answer);
    auto env = Env(server.url(""));
    auto guest = env.service().SignInGuestAsync();
    ASSERT_TRUE(env.Await(guest));
    auto link = env.service().LinkGuestAsync(ShellAuthProvider::Google, {});
    ASSERT_TRUE(env.Await(link));
    // The typed exception is needed to read the provider, which CodeOf would lose. "google" is
    // expected in both rounds, though the first answer names no provider and the second says
    // "google.com", so the id is not a plain copy of the answer's text.
    try {
      std::rethrow_exception(link.Error());
    } catch (const AuthLinkAlreadyInUseException& e) {
      EXPECT_EQ(e.ProviderId(), "google");
    } catch (...) {
      ADD_FAILURE() << FailureMessage(link);
    }
    EXPECT_TRUE(env.service().IsGuest());
  }
}

// The service's message is a code, then " : ", then free text that can quote the credential. The
// failure is a fixed sentence with just the code in brackets, so "eyJsecret" has no place in the
// expected string.
TEST(SignInFaults, ServiceTextThatQuotesTheCredentialStaysOutOfTheFailure) {
  testkit::HttpServer server;
  server.Answer(kAccounts + "signInWithIdp",
                HttpAnswer{.status = 400,
                           .body = R"({"error":{"message":"INVALID_IDP_RESPONSE : Unable to )"
                                   R"(parse id_token: eyJsecret"}})",
                           .contentType = "application/json"});
  auto env = Env(server.url(""));
  auto task = env.service().SignInGoogleAsync();
  ASSERT_TRUE(env.Await(task));
  const std::string message = FailureMessage(task);
  EXPECT_EQ(message,
            "The supplied auth credential is malformed or has expired. (INVALID_IDP_RESPONSE)");
  EXPECT_EQ(env.service().LastError(), message);
  // The credential the picker minted went to the service, and nowhere into the text.
  ASSERT_EQ(server.requests().size(), 1u);
  // Without this check the test would also pass if no credential had been sent at all.
  EXPECT_NE(server.requests()[0].body.find("id_token"), std::string::npos);
}

// Each call made here still has to finish: readiness ends in false and the token in null, while
// guest sign-in and link fail with the text kept in LastError.
TEST(SignInWithoutService, NothingIsReadyAndTheTokenIsNull) {
  testkit::TestPlatform platform;  // no identity service on this platform
  auto* service = auth::ShellAuth::Ensure();
  EXPECT_FALSE(service->IsGuest());
  EXPECT_EQ(service->CurrentPhotoUrl(), "");
  // Guest is also the kind reported while nobody is signed in, so it does not prove a guest
  // session; IsGuest above is false at the same moment.
  EXPECT_EQ(service->SessionKind(), AuthSessionKind::Guest);
  auto ready = service->EnsureInitializedAsync();
  ASSERT_TRUE(platform.RunUntil([&] { return ready.IsDone(); }));
  EXPECT_FALSE(ready.Result());
  const std::string lastError = "Firebase bağımlılıkları hazır değil: UnavailableMissing";
  EXPECT_EQ(service->LastError(), lastError);
  auto token = service->GetIdTokenAsync();
  auto guest = service->SignInGuestAsync();
  auto link = service->LinkGuestAsync(ShellAuthProvider::Google, {});
  ASSERT_TRUE(platform.RunUntil([&] { return token.IsDone() && guest.IsDone() && link.IsDone(); }));
  EXPECT_EQ(token.Result(), std::nullopt);
  EXPECT_EQ(FailureMessage(guest), lastError);
  EXPECT_EQ(FailureMessage(link), lastError);
  bool errorLine = false;
  for (const auto& line : platform.console().Captured())
    errorLine |= line.message == "[Firebase] " + lastError;
  EXPECT_TRUE(errorLine);
  EXPECT_FALSE(service->IsReady());
}

TEST(SignInWithoutService, OneServicePerProcessAndADestroyedOneIsGone) {
  testkit::TestPlatform platform;
  auto* first = auth::ShellAuth::Ensure();
  EXPECT_EQ(auth::ShellAuth::Ensure(), first);
  EXPECT_EQ(auth::ShellAuth::Current(), first);
  // A second service on another object destroys its own object.
  auto& other = platform.engine().world.CreateObject("Other");
  other.AddComponent<auth::FirebaseAuthService>();
  // Destruction gets one frame to take effect, here and after Destroy below, before the test looks
  // for what is left.
  platform.RunFrames(1);
  EXPECT_EQ(platform.engine().world.Find("Other"), nullptr);
  EXPECT_EQ(auth::ShellAuth::Current(), first);
  platform.engine().world.Destroy(first->gameObject());
  platform.RunFrames(1);
  // The component behind first is destroyed by now, so the pointer must not be used any more.
  EXPECT_EQ(auth::ShellAuth::Current(), nullptr);
  EXPECT_NE(auth::ShellAuth::Ensure(), nullptr);
}

TEST(SignInWithoutService, PlayGamesNeedsItsAppIdBeforeAnyNativeFlow) {
  testkit::HttpServer server;
  server.Answer(kAccounts + "signUp", kSignedUp);
  auto env = Env(server.url(""));
  // The entry exists but counts as missing: neither the blanks nor the zero make a usable id, so
  // checking for presence alone would let both calls through.
  testkit::WriteFile(env.platform().folders().resources / "AppConfig.json",
                     R"({"playGamesAppId": " 0 "})");
  auto signIn = env.service().SignInPlayGamesAsync();
  ASSERT_TRUE(env.Await(signIn));
  EXPECT_EQ(FailureMessage(signIn),
            "Play Games app_id yok. Play Console'dan sayısal ID'yi AppConfig.playGamesAppId'ye "
            "yazın.");
  auto guest = env.service().SignInGuestAsync();
  ASSERT_TRUE(env.Await(guest));
  auto link = env.service().LinkGuestAsync(ShellAuthProvider::PlayGames, {});
  ASSERT_TRUE(env.Await(link));
  EXPECT_EQ(FailureMessage(link), "Play Games app_id yok.");
  EXPECT_EQ(env.service().LastError(), "Play Games app_id yok.");
  // An empty call list shows that neither attempt got as far as the native sign-in.
  EXPECT_TRUE(env.signIn().Calls().empty());
}

TEST(SignInAlreadyInUse, ReadsCodesMessagesAndInnerFailures) {
  using auth::FirebaseAuthService;
  using platform::AuthException;
  // std::throw_with_nested stores the exception being handled at that moment, so it has to run
  // inside the catch of inner. The innermost catch then returns the combined object: outer's type
  // and text, with inner attached as the nested exception.
  auto nested = [](auto outer, auto inner) {
    try {
      throw inner;
    } catch (...) {
      try {
        std::throw_with_nested(outer);
      } catch (...) {
        return std::current_exception();
      }
    }
  };
  // A failure counts by its code or by its text, on the outer level or one level down. Text
  // matches in either case and with hyphens or underscores. The "upper text" row carries the code
  // Failure, so the text is read even when there is a code. A null pointer gives false.
  const struct {
    const char* name;
    std::exception_ptr failure;
    bool inUse;
  } cases[] = {
      {"code 6",
       std::make_exception_ptr(
           AuthException(AuthError::AccountExistsWithDifferentCredentials, "x")),
       true},
      {"code 8", std::make_exception_ptr(AuthException(AuthError::EmailAlreadyInUse, "x")), true},
      {"code 10", std::make_exception_ptr(AuthException(AuthError::CredentialAlreadyInUse, "x")),
       true},
      {"other code", std::make_exception_ptr(AuthException(AuthError::InvalidCredential, "x")),
       false},
      {"text only",
       std::make_exception_ptr(
           std::runtime_error("Firebase: Error (auth/Credential-Already-In-Use).")),
       true},
      {"upper text",
       std::make_exception_ptr(
           AuthException(AuthError::Failure, "ERROR_CREDENTIAL_ALREADY_IN_USE")),
       true},
      {"account text",
       std::make_exception_ptr(std::runtime_error("account-exists-with-different-credential")),
       true},
      {"inner code",
       nested(std::runtime_error("link failed"),
              AuthException(AuthError::CredentialAlreadyInUse, "x")),
       true},
      {"inner text",
       nested(auth::InvalidOperationError("wrapped"), std::runtime_error("email-already-in-use")),
       true},
      {"unrelated", nested(std::runtime_error("link failed"), std::runtime_error("network")),
       false},
      {"none", nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FirebaseAuthService::IsCredentialAlreadyInUse(c.failure), c.inUse) << c.name;
}

}  // namespace
}  // namespace zarnovel

namespace zarnovel {
namespace {

TEST(SignInSessionKind, TheFirstKnownProviderEntryDecides) {
  // Entries are taken in order, and an empty id or apple.com is passed over. In the third row the
  // blank entry is skipped and google.com wins over the later Play Games entry; in the second row
  // the order is reversed, and so is the result.
  const struct {
    const char* providers;
    AuthSessionKind kind;
  } cases[] = {
      {R"([{"providerId":"facebook.com"}])", AuthSessionKind::Social},
      {R"([{"providerId":"playgames.google.com"},{"providerId":"google.com"}])",
       AuthSessionKind::PlayGames},
      {R"([{"providerId":""},{"providerId":"google.com"},{"providerId":"playgames.google.com"}])",
       AuthSessionKind::Google},
      {R"([{"providerId":"apple.com"},{"providerId":"playgames.google.com"}])",
       AuthSessionKind::PlayGames},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.providers);
    testkit::HttpServer server;
    // This answer says nothing about providers, so the kind has to come from the lookup call
    // scripted next.
    server.Answer(kAccounts + "signInWithIdp",
                  HttpAnswer{.body = R"({"idToken":"i","refreshToken":"r","localId":"u"})",
                             .contentType = "application/json"});
    server.Answer(
        kAccounts + "lookup",
        HttpAnswer{.body = std::string(R"({"users":[{"localId":"u","providerUserInfo":)") +
                           c.providers + "}]}",
                   .contentType = "application/json"});
    auto env = Env(server.url(""));
    auto task = env.service().SignInGoogleAsync();
    ASSERT_TRUE(env.Await(task));
    ASSERT_FALSE(task.IsFaulted()) << FailureMessage(task);
    // The kind follows the account's provider list and not the method called: each round uses
    // SignInGoogleAsync, yet three of the four end in another kind.
    EXPECT_EQ(env.service().SessionKind(), c.kind);
    EXPECT_FALSE(env.service().IsGuest());
  }
}

}  // namespace
}  // namespace zarnovel
