// The device services as a developer sees them on the desktop host: the sample
// game's named call, push token and messages sent with `zarnovel-pack push`, the
// vibration and share keys, and a push that opens the next start.
#include <chrono>
#include <cstdio>

#include "e2e_fixture.hpp"
#include "kit/temp_dir.hpp"

namespace zarnovel::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The host is started with StartHost, not RunHost, because the test has to act while it runs: send
// a message with the tool, then type keys.
TEST_F(E2eTest, APushSentWithTheToolReachesTheRunningGame) {
  ServeNothing();
  const auto message = testkit::WriteFile(
      dir / "message.json",
      R"({"data":{"tur":"davet","masa":"42"},"notification":{"title":"Masaya çağrıldın"}})");
  auto host = StartHost();
  // Searches everything printed since the start, so a text that came earlier counts too and the
  // order of two calls proves no order of events.
  auto shows = [&](const std::string& part, std::chrono::milliseconds bound = 30s) {
    return WaitUntil([&] { return host->Output().find(part) != std::string::npos; }, bound);
  };
  ASSERT_TRUE(shows("[Zarnovel.Game] push token: ")) << host->Output();
  EXPECT_TRUE(shows(R"([Zarnovel.Game] shell.info → {"contract":4,"shellBuild":1,)"));
  EXPECT_TRUE(shows("[Zarnovel.Game] bildirim izni: var"));

  // Taken before the tool starts, so the printed time covers the tool's own run as well as the
  // delivery. It is only reported, never checked.
  const auto sent = std::chrono::steady_clock::now();
  Tool({"push", "--data", data.string(), "--json", message.string()}, dir / "push.log");
  // The notification's title arrives as baslik, and its absent body as an empty metin rather than
  // a missing key.
  ASSERT_TRUE(shows(
      R"([Zarnovel.Game] push mesajı: {"acildi":false,"tur":"davet","masa":"42","baslik":"Masaya çağrıldın","metin":""})"))
      << host->Output();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)
          .count();
  std::printf("push to the running game: %lld ms\n", static_cast<long long>(ms));

  host->Type("v");
  EXPECT_TRUE(shows("[Titreşim] {\"pattern\":")) << host->Output();
  host->Type("i");
  EXPECT_TRUE(shows("[Paylaş] ┌ Masaya davet")) << host->Output();
  EXPECT_TRUE(shows(R"([Zarnovel.Game] share.text → {"acildi":true})")) << host->Output();
}

// Both starts share one data folder: the first must report the message as the one that opened it,
// the second must no longer find it.
TEST_F(E2eTest, APushSentWhileNoHostRunsOpensTheNextStartOnce) {
  ServeNothing();
  const auto message =
      testkit::WriteFile(dir / "message.json", R"({"data":{"masa":"7"},"messageId":"0:e2e%1"})");
  // No host has run in this test yet, so nothing has made the folder the tool is pointed at.
  fs::create_directories(data);
  Tool({"push", "--data", data.string(), "--json", message.string()}, dir / "push.log");
  const std::string opened =
      R"([Zarnovel.Game] uygulamayı açan bildirim: {"acildi":true,"masa":"7"})";
  const auto first = RunHost([&](const HostRun& run) { return run.Has(opened); });
  EXPECT_TRUE(first.Has(opened)) << first.output;
  EXPECT_TRUE(first.Has("[Host] bir bildirime dokunularak açıldı: 0:e2e%1")) << first.output;

  // An absent text cannot be waited for, so the token line serves as the sign that this start got
  // going.
  const auto second = RunHost([](const HostRun& run) { return run.Has("push token: "); });
  EXPECT_TRUE(second.Has("push token: ")) << second.output;
  EXPECT_FALSE(second.Has("uygulamayı açan bildirim")) << second.output;
}

}  // namespace
}  // namespace zarnovel::e2e

namespace zarnovel::e2e {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A first start writes the device's push token and its first preferences (the
// generation, the cleared counter, the install id) durably. With every fsync
// 400 ms slow, no frame may wait for one.
TEST_F(E2eTest, AFirstStartsSyncsNeverHoldUpAFrame) {
  ServeNothing();
  fs::create_directories(data);
  const auto [output, longestMs] = RunHostWithSlowSyncs("host-first-slow");
  std::printf("first start, every fsync 400 ms slower: longest frame %.1f ms\n", longestMs);
  EXPECT_NE(output.find("[Zarnovel.Game] push token: "), std::string::npos) << output;
  EXPECT_NE(output.find("[Telemetri] yeni installId üretildi: "), std::string::npos) << output;
  // Kept for the next start, though no frame waited for it.
  EXPECT_TRUE(fs::exists(data / "push" / "token"));
  // A frame that waited for one sync would take 400 ms at least.
  EXPECT_LT(longestMs, 200.0) << output;
}

}  // namespace
}  // namespace zarnovel::e2e
