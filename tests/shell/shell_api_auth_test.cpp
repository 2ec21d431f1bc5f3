/*
 * Checks how ShellApiAuth turns two stored preference entries into request headers, and how a
 * replaceable provider takes over that job. The fixture tests build a request on the test
 * platform, pass it to Apply and read the headers back from the same object. HeaderProvider()
 * returns an assignable reference, so what a test puts there affects later Apply calls until it is
 * cleared. The last test has no platform object and expects every read to come back empty.
 */
#include "shell/shell_api_auth.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/test_platform.hpp"
#include "platform/web.hpp"

namespace zarnovel {
namespace {

class ShellApiAuthTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::WebRequest> NewRequest() {
    return platform_.engine().web().Post("http://127.0.0.1:9/oyun/profil/avatar/upload");
  }

  testkit::TestPlatform platform_;
};

TEST_F(ShellApiAuthTest, DefaultHeadersFollowTheStoredEntries) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::optional<std::string> wsUuid;
    std::optional<std::string> authorization;
    std::optional<std::string> wsUuidHeader;
  };
  const std::vector<Case> cases = {
      {"both", "tok.en", "u-1", "Bearer tok.en", "u-1"},
      {"token only", "tok", std::nullopt, "Bearer tok", std::nullopt},
      {"client id only", std::nullopt, "u-2", std::nullopt, "u-2"},
      {"empty entries count as absent", "", "", std::nullopt, std::nullopt},
      {"nothing stored", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto& prefs = platform_.prefs();
    // The rows share one platform, so this reset keeps them apart: without it "client id only"
    // would still find the "tok" written by the row before it.
    prefs.DeleteAll();
    if (c.token) prefs.SetString(ShellApiAuth::TokenKey, *c.token);
    if (c.wsUuid) prefs.SetString(ShellApiAuth::WsUuidKey, *c.wsUuid);

    EXPECT_EQ(ShellApiAuth::Token(), c.token.value_or("")) << c.name;
    EXPECT_EQ(ShellApiAuth::WsUuid(), c.wsUuid.value_or("")) << c.name;
    EXPECT_EQ(ShellApiAuth::HasToken(), !c.token.value_or("").empty()) << c.name;

    auto request = NewRequest();
    ShellApiAuth::Apply(request.get());
    EXPECT_EQ(request->RequestHeader("Authorization"), c.authorization) << c.name;
    EXPECT_EQ(request->RequestHeader("WS-Uuid"), c.wsUuidHeader) << c.name;
  }
}

TEST_F(ShellApiAuthTest, HeaderProviderReplacesTheDefaultHeaders) {
  // Literal keys, where the test above uses the constants: changing the text of TokenKey or
  // WsUuidKey makes the default-header checks at the end fail.
  platform_.prefs().SetString("authToken", "secret-token");
  platform_.prefs().SetString("wsUuid", "client-7");
  int calls = 0;
  // The lambda holds a reference to the local calls, so it must be cleared before this test
  // returns.
  ShellApiAuth::HeaderProvider() = [&](platform::WebRequest& r) {
    ++calls;
    r.SetRequestHeader("X-Game-Auth", "custom");
  };

  auto request = NewRequest();
  ShellApiAuth::Apply(request.get());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(request->RequestHeader("X-Game-Auth"), "custom");
  EXPECT_EQ(request->RequestHeader("Authorization"), std::nullopt);
  EXPECT_EQ(request->RequestHeader("WS-Uuid"), std::nullopt);

  ShellApiAuth::Apply(nullptr);
  EXPECT_EQ(calls, 1) << "a null request must not reach the provider";

  // Clearing the provider brings the default headers back.
  ShellApiAuth::HeaderProvider() = nullptr;
  auto plain = NewRequest();
  ShellApiAuth::Apply(plain.get());
  EXPECT_EQ(plain->RequestHeader("Authorization"), "Bearer secret-token");
  EXPECT_EQ(plain->RequestHeader("WS-Uuid"), "client-7");
}

TEST_F(ShellApiAuthTest, ProviderMayReplaceItselfWhileRunning) {
  int firstCalls = 0;
  ShellApiAuth::HeaderProvider() = [&firstCalls](platform::WebRequest& r) {
    ++firstCalls;
    // The next line still reads the captured firstCalls, so Apply has to keep the callable alive
    // until it returns, for instance by running a copy of the stored one.
    ShellApiAuth::HeaderProvider() = nullptr;  // destroys the stored provider
    r.SetRequestHeader("X-Once", std::to_string(firstCalls));
  };
  auto request = NewRequest();
  ShellApiAuth::Apply(request.get());
  EXPECT_EQ(request->RequestHeader("X-Once"), "1");
  EXPECT_FALSE(ShellApiAuth::HeaderProvider());
}

TEST(ShellApiAuthWithoutEngine, ReadsNothing) {
  // A current engine would make the reads below depend on its prefs, hence an assertion that stops
  // the test.
  ASSERT_EQ(platform::Engine::TryCurrent(), nullptr);
  EXPECT_EQ(ShellApiAuth::Token(), "");
  EXPECT_EQ(ShellApiAuth::WsUuid(), "");
  EXPECT_FALSE(ShellApiAuth::HasToken());
}

}  // namespace
}  // namespace zarnovel
