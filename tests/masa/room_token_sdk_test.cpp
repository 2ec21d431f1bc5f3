// Our room tokens against the room service's own server SDK (npm livekit-server-sdk,
// installed pinned by `./zv setup` under .tools/livekit): what `zarnovel-pack token`
// mints the SDK verifies, and refuses with a wrong secret; what the SDK mints, with
// its grants, the simulated service reads the same way.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "kit/child_process.hpp"
#include "kit/temp_dir.hpp"
#include "platform/sim/room_token.hpp"

namespace zarnovel::masa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kSdk = fs::path(ZARNOVEL_SOURCE_DIR) / ".tools/livekit";
const fs::path kCheck = fs::path(ZARNOVEL_SOURCE_DIR) / "tests/masa/livekit_sdk_check.mjs";
constexpr const char* kKey = "APIdevkey";
constexpr const char* kSecret = "a-secret-of-the-room-service-0123456789";

struct Ran {
  // Stays -1 when the wait yields no status or the child did not exit by itself, so such a run
  // matches neither the 0 nor the 1 the tests expect.
  int code = -1;
  std::string out;  // its first line
};

class RoomTokenSdkTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a missing SDK shows as this one
  // message and not as a string of node errors.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kSdk / "node_modules/livekit-server-sdk/package.json"))
        << "the room service's SDK is not installed under " << kSdk << ": run ./zv setup";
  }
  // The counter goes up first, so the runs of one test write run-1.log, run-2.log and so on, and
  // none reads the output of another.
  Ran Run(const std::vector<std::string>& argv) {
    const auto log = dir_.path() / ("run-" + std::to_string(++runs_) + ".log");
    testkit::ChildProcess child(argv, log);
    const auto status = child.Wait(60s);
    Ran ran;
    if (status && WIFEXITED(*status)) ran.code = WEXITSTATUS(*status);
    const auto output = child.Output();
    // Without a newline, find gives npos and substr keeps the whole output; a silent child gives
    // an empty string.
    ran.out = output.substr(0, output.find('\n'));
    return ran;
  }
  Ran Sdk(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/env", "node", kCheck.string(), kSdk.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv);
  }
  std::string PackToken(const std::string& ttl) {
    const auto ran =
        Run({std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-pack", "token", "--identity", "ayşe",
             "--room", "masa-1", "--api-key", kKey, "--api-secret", kSecret, "--ttl", ttl});
    // EXPECT, because ASSERT returns without a value and would not compile in a function that
    // returns a string. After a failure the caller goes on with whatever was printed.
    EXPECT_EQ(ran.code, 0) << ran.out;
    return ran.out;
  }

  testkit::TempDir dir_{"zv-room-sdk"};
  int runs_ = 0;
};

TEST_F(RoomTokenSdkTest, TheSdkVerifiesOurTokensAndRefusesAWrongSecret) {
  const auto token = PackToken("600");
  const auto verified = Sdk({"verify", kKey, kSecret, token});
  ASSERT_EQ(verified.code, 0) << verified.out;
  const auto claims = nlohmann::json::parse(verified.out);
  EXPECT_EQ(claims["sub"], "ayşe");
  EXPECT_EQ(claims["iss"], kKey);
  EXPECT_EQ(claims["video"]["room"], "masa-1");
  EXPECT_EQ(claims["video"]["roomJoin"], true);
  EXPECT_EQ(claims["video"]["canPublish"], true);
  EXPECT_EQ(claims["video"]["canSubscribe"], true);
  // The difference is the requested lifetime, whatever the wall clock said at minting.
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["nbf"].get<std::int64_t>(), 600);

  const auto wrongSecret = Sdk({"verify", kKey, "not-the-secret", token});
  // Exactly 1, since env itself gives 127 when node is not found and an unfinished run gives -1.
  // Node also exits with 1 on an uncaught exception, so the message is checked as well.
  EXPECT_EQ(wrongSecret.code, 1);
  EXPECT_NE(wrongSecret.out.find("signature"), std::string::npos) << wrongSecret.out;
  const auto wrongKey = Sdk({"verify", "APIotherkey", kSecret, token});
  EXPECT_EQ(wrongKey.code, 1) << wrongKey.out;
}

TEST_F(RoomTokenSdkTest, TheServiceReadsTheSdksTokensAndTheirGrants) {
  struct Case {
    bool canPublish, canSubscribe;
  };
  // The two unequal pairs would expose grants that were swapped on the way; with both true alone,
  // a reader that ignored them could pass.
  for (const auto& c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(std::to_string(c.canPublish) + std::to_string(c.canSubscribe));
    const auto minted = Sdk({"mint", kKey, kSecret, "mehmet", "masa-2", "900",
                             c.canPublish ? "true" : "false", c.canSubscribe ? "true" : "false"});
    ASSERT_EQ(minted.code, 0) << minted.out;
    const auto check = platform::sim::VerifyRoomToken(
        minted.out,
        [](const std::string& key) -> std::optional<std::string> {
          return key == kKey ? std::optional<std::string>(kSecret) : std::nullopt;
        },
        platform::sim::UnixNow());
    ASSERT_TRUE(check.claims) << check.error;
    EXPECT_EQ(check.claims->identity, "mehmet");
    EXPECT_EQ(check.claims->room, "masa-2");
    EXPECT_EQ(check.claims->canPublish, c.canPublish);
    EXPECT_EQ(check.claims->canSubscribe, c.canSubscribe);
    EXPECT_EQ(check.claims->expires - check.claims->notBefore, 900);
  }
}

}  // namespace
}  // namespace zarnovel::masa::test
