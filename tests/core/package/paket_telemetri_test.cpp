/*
 * Drives the package telemetry queue against a local HTTP server and checks both the bytes sent
 * and the state left behind. Configure writes the API address to the resource folder first, since
 * the address is read once per process; then Olay queues events, Gonder sends them in one POST,
 * and a new value in SonSonuc tells that the request has ended. The fixture covers the normal
 * address, while tests that need another address or a prepared preference store build their own
 * platform. The console is read as well, because it reports flushes that send nothing.
 */
#include "core/package/paket_telemetri.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/boot/game_loader.hpp"
#include "core/package/paket_indirici.hpp"
#include "kit/http_server.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "kit/text_match.hpp"
#include "platform/prefs.hpp"

namespace zarnovel::core {
namespace {

using Json = nlohmann::ordered_json;

// The ordered JSON type keeps keys in the order they were read, so comparing this list checks the
// order on the wire too. The default nlohmann::json would sort them.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

using testkit::Kalip;

// Counts pieces, not bytes: Repeat("ş", 300) is 300 characters but 600 bytes in UTF-8.
std::string Repeat(std::string_view piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// The API base address comes from the shipped configuration record (nothing: null).
void Configure(testkit::TestPlatform& platform, const std::optional<std::string>& apiBaseUrl) {
  Json record{{"paketBaseUrl", "http://127.0.0.1:1"}};
  // A missing address is written as an explicit null, so the key is present in the record either
  // way.
  record["apiBaseUrl"] = apiBaseUrl ? Json(*apiBaseUrl) : Json(nullptr);
  testkit::WriteFile(platform.folders().resources / "AppConfig.json", record.dump());
}

class PaketTelemetriTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two trailing slashes have to be trimmed before the path is appended: requests are
    // expected at /api/paket/olay, with single slashes.
    Configure(platform, server.url("/api//"));
    server.Answer("/api/paket/olay", testkit::HttpAnswer{.status = 200, .body = "{}"});
  }

  // Flushes, waits for the request to finish and returns what reached the server.
  std::vector<testkit::RecordedRequest> FlushAndWait() {
    // The wait ends when the result text differs from this one, so it needs a flush whose outcome
    // is new. The tests call this helper once each, on a fresh platform.
    const auto before = PaketTelemetri::SonSonuc();
    PaketTelemetri::Gonder();
    // An ASSERT cannot be used here, because it returns without a value and this function gives
    // back a vector.
    EXPECT_TRUE(
        platform.RunUntilRealtime([&] { return PaketTelemetri::SonSonuc() != before; }, 60));
    return server.requests("/api/paket/olay");
  }

  // The server is declared first, so it is up before the platform is built and is destroyed after
  // it.
  testkit::HttpServer server;
  testkit::TestPlatform platform;
};

TEST_F(PaketTelemetriTest, SendsTheLastTwentyEventsAsOrderedJson) {
  GameLoader::SetLoadedPackageVersion("p1-2025.03.01");
  // The queue holds 20 events and drops from the front: of olay_0 to olay_24 the first five go,
  // and olay_5 becomes the oldest one sent.
  for (int i = 0; i < 25; ++i) PaketTelemetri::Olay("olay_" + std::to_string(i));
  EXPECT_EQ(PaketTelemetri::Bekleyen(), 20);

  const auto requests = FlushAndWait();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_FALSE(r.Header("Authorization").has_value());
  // This works because none of the queued values contains a blank; a space could come only from
  // formatting between the JSON tokens.
  EXPECT_EQ(r.body.find_first_of(" \n"), std::string::npos) << "no white space in the body";

  const Json body = Json::parse(r.body);
  EXPECT_EQ(Keys(body), (std::vector<std::string>{"v", "installId", "olaylar"}));
  EXPECT_EQ(body["v"], 1);
  EXPECT_EQ(body["installId"], PaketTelemetri::InstallId());
  ASSERT_EQ(body["olaylar"].size(), 20u);
  for (int i = 0; i < 20; ++i) {
    const auto& e = body["olaylar"][static_cast<std::size_t>(i)];
    // These events were queued with a code alone, so neither "sebep" nor "path" may appear, not
    // even as null.
    EXPECT_EQ(Keys(e),
              (std::vector<std::string>{"kod", "ts", "surum", "apk", "shellBuild", "platform"}));
    EXPECT_EQ(e["kod"], "olay_" + std::to_string(i + 5));
    EXPECT_TRUE(Kalip(e["ts"].get<std::string>(), "9999-99-99T99:99:99Z")) << e["ts"];
    EXPECT_EQ(e["surum"], "p1-2025.03.01");
    EXPECT_EQ(e["apk"], PaketIndirici::CihazApkKodu());
    EXPECT_EQ(e["shellBuild"], 1);
    EXPECT_EQ(e["platform"], "Android");
  }
  EXPECT_EQ(PaketTelemetri::SonSonuc(), "ok 200");
  EXPECT_TRUE(platform.console().Contains("[Telemetri] 20 olay \u2192 " +
                                          server.url("/api/paket/olay") + ": ok 200"));
  EXPECT_EQ(PaketTelemetri::Bekleyen(), 0);
}

TEST_F(PaketTelemetriTest, ReasonsAndPathsAreTrimmedCutAndEscaped) {
  // The first two fields are what the caller passes, the last two what must arrive.
  struct Case {
    std::optional<std::string> sebep;
    std::optional<std::string> path;
    std::optional<std::string> sentSebep;  // nothing: the key is left out
    std::optional<std::string> sentPath;
  };
  // Trimming has to come before cutting. With 500 letters behind two blanks, cutting at 300 first
  // would leave 298 letters. The path limit is 200 UTF-16 units: "a" and 99 pairs make 199, and
  // the next pair would make 201, so it is left out whole.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"   ", "\t\n", std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
      {"  " + std::string(500, 'a') + "  ", " /" + std::string(300, 'p'), std::string(300, 'a'),
       "/" + std::string(199, 'p')},
      // Turkish letters are one character each; a pair outside the BMP is two and is
      // never split at the limit.
      {Repeat("ş", 400), "a" + Repeat("😀", 150), Repeat("ş", 300), "a" + Repeat("😀", 99)},
      {" a\"b\\c\nd\te\rf\x01g ", "hot/Zarnovel.Game.dll.bytes", "a\"b\\c\nd\te\rf\x01g",
       "hot/Zarnovel.Game.dll.bytes"},
  };
  // Everything goes into one flush, so cases and sent events match by index. More than 20 cases
  // would push the first ones out of the queue and break that.
  for (const auto& c : cases) PaketTelemetri::Olay("kod", c.sebep, c.path);
  const auto requests = FlushAndWait();
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  ASSERT_EQ(body["olaylar"].size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& e = body["olaylar"][i];
    std::vector<std::string> keys = {"kod", "ts", "surum", "apk", "shellBuild", "platform"};
    if (cases[i].sentSebep) keys.push_back("sebep");
    if (cases[i].sentPath) keys.push_back("path");
    EXPECT_EQ(Keys(e), keys) << i;
    // The key is looked up first because operator[] on a const JSON object must not be given a
    // missing key.
    EXPECT_EQ(e.contains("sebep") ? std::optional<std::string>(e["sebep"]) : std::nullopt,
              cases[i].sentSebep)
        << i;
    EXPECT_EQ(e.contains("path") ? std::optional<std::string>(e["path"]) : std::nullopt,
              cases[i].sentPath)
        << i;
  }
  // The exact escaping, as bytes on the wire.
  EXPECT_NE(requests[0].body.find(R"("sebep":"a\"b\\c\nd\te\rf\u0001g")"), std::string::npos)
      << requests[0].body;
  EXPECT_NE(requests[0].body.find("\"sebep\":\"" + Repeat("ş", 300) + "\""), std::string::npos);
}

TEST_F(PaketTelemetriTest, CodesKeepTheirBlanksAndBlankCodesAreIgnored) {
  // A blank code is turned away before anything is queued or logged, so the console stays free of
  // telemetry lines.
  PaketTelemetri::Olay("  ");
  PaketTelemetri::Olay("");
  EXPECT_EQ(PaketTelemetri::Bekleyen(), 0);
  EXPECT_FALSE(platform.console().Contains("[Telemetri]"));

  // The blanks of the code are part of it and are sent as given. Reason and path are trimmed for
  // the body, while the console line shows them as the caller passed them.
  PaketTelemetri::Olay(" kod ", "  sebep  ", " yol ");
  EXPECT_TRUE(platform.console().Contains("[Telemetri]  kod  \u2014   sebep   ( yol )"));
  const auto requests = FlushAndWait();
  ASSERT_EQ(requests.size(), 1u);
  const Json e = Json::parse(requests[0].body)["olaylar"][0];
  EXPECT_EQ(e["kod"], " kod ");
  EXPECT_EQ(e["sebep"], "sebep");
  EXPECT_EQ(e["path"], "yol");
}

// The euro sign takes three bytes, and 300 and 200 of them are exactly the limits for reason and
// path, so nothing is cut. That gives 900 + 600 = 1,500 bytes an event before its other fields, or
// over 30,000 for twenty.
TEST_F(PaketTelemetriTest, OversizedBodiesDropTheOldestEventsForGood) {
  // Each event carries about 1.5 KB: twenty of them do not fit in 16,384 bytes.
  for (int i = 0; i < 20; ++i)
    PaketTelemetri::Olay("buyuk_" + std::to_string(i), Repeat("€", 300), Repeat("€", 200));
  const auto requests = FlushAndWait();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& raw = requests[0].body;
  EXPECT_LE(raw.size(), PaketTelemetri::EnCokBayt);
  const Json body = Json::parse(raw);
  const auto& events = body["olaylar"];
  // With one event left, or all twenty, the checks below would say nothing about which end of the
  // queue was dropped.
  ASSERT_GT(events.size(), 1u);
  ASSERT_LT(events.size(), 20u);
  // The number of dropped events is also the index of the first one kept: if 9 were sent, 11 were
  // dropped and the body starts at buyuk_11. The size check after the loop adds one byte for the
  // comma between two events.
  const std::size_t first = 20 - events.size();
  for (std::size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(events[i]["kod"], "buyuk_" + std::to_string(first + i));
  // One more event would not have fitted.
  EXPECT_GT(raw.size() + events[0].dump().size() + 1, PaketTelemetri::EnCokBayt);
  // The console reports what was queued, not what was sent.
  EXPECT_TRUE(platform.console().Contains("[Telemetri] 20 olay \u2192 "));

  // The dropped events are gone: nothing is left for a later flush.
  EXPECT_EQ(PaketTelemetri::Bekleyen(), 0);
  // A flush of the empty queue must send nothing; the frames give a wrong request time to reach
  // the server.
  PaketTelemetri::Gonder();
  platform.RunFrames(3);
  EXPECT_EQ(server.requests("/api/paket/olay").size(), 1u);
}

// Dropping stops at the last event, so a body over the limit still goes out when it holds one
// event. The code itself is not cut, unlike reason and path.
TEST_F(PaketTelemetriTest, ASingleEventIsSentWhateverItsSize) {
  const std::string huge(20000, 'k');
  PaketTelemetri::Olay(huge);
  const auto requests = FlushAndWait();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_GT(requests[0].body.size(), PaketTelemetri::EnCokBayt);
  EXPECT_EQ(Json::parse(requests[0].body)["olaylar"][0]["kod"], huge);
}

// Each case gets its own engine: the API address is read once per process.
TEST(PaketTelemetriFailure, FailuresOnlySetTheResult) {
  struct Case {
    const char* name;
    std::optional<testkit::HttpAnswer> answer;  // nothing: the port refuses connections
    std::string resultPrefix;
  };
  const std::vector<Case> cases = {
      {"server error", testkit::HttpAnswer{.status = 500, .body = "no"}, "ProtocolError 500 "},
      {"forbidden", testkit::HttpAnswer{.status = 403, .body = "yasak"}, "ProtocolError 403 "},
      {"refused", std::nullopt, "ConnectionError 0 "},
  };
  for (const auto& c : cases) {
    testkit::HttpServer server;
    testkit::TestPlatform platform;
    std::string base = server.url("/api");
    // For the refused case the server stays idle and the address points at a port that takes no
    // connections.
    if (c.answer)
      server.Answer("/api/paket/olay", *c.answer);
    else
      base = "http://127.0.0.1:" + std::to_string(testkit::HttpServer::RefusedPort()) + "/api";
    Configure(platform, base);
    PaketTelemetri::Olay("kod");
    PaketTelemetri::Gonder();
    // Any result ends this wait, which relies on a new platform starting without one.
    ASSERT_TRUE(
        platform.RunUntilRealtime([] { return PaketTelemetri::SonSonuc().has_value(); }, 60))
        << c.name;
    const std::string result = *PaketTelemetri::SonSonuc();
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" check.
    EXPECT_EQ(result.rfind(c.resultPrefix, 0), 0u) << c.name << ": " << result;
    EXPECT_GT(result.size(), c.resultPrefix.size()) << c.name << ": the error text follows";
    EXPECT_TRUE(
        platform.console().Contains("[Telemetri] 1 olay \u2192 " + base + "/paket/olay: " + result))
        << c.name;
    EXPECT_EQ(PaketTelemetri::Bekleyen(), 0) << c.name << ": nothing is re-queued";
  }
}

TEST_F(PaketTelemetriTest, AStalledServerTimesOutAfterFiveSeconds) {
  // Registering the same path again replaces the 200 answer given in SetUp.
  server.Answer("/api/paket/olay", testkit::HttpAnswer{.stall = true});
  PaketTelemetri::Olay("kod");
  PaketTelemetri::Gonder();
  // The clock starts after the flush, so a little of the five seconds may already be gone; the
  // lower bound of 4.5 leaves room for that.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(platform.RunUntilRealtime([] { return PaketTelemetri::SonSonuc().has_value(); }, 60));
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 4.5);
  // A timeout is reported like a refused connection, with 0 in place of an HTTP status.
  EXPECT_EQ(PaketTelemetri::SonSonuc()->rfind("ConnectionError 0 ", 0), 0u)
      << *PaketTelemetri::SonSonuc();
}

TEST(PaketTelemetriKapali, WithoutAnApiAddressFlushesDiscardTheQueue) {
  // An empty, a blank and a null address all switch sending off.
  for (const std::optional<std::string>& base :
       {std::optional<std::string>(""), std::optional<std::string>("   "),
        std::optional<std::string>()}) {
    testkit::HttpServer server;
    testkit::TestPlatform platform;
    Configure(platform, base);
    EXPECT_FALSE(PaketTelemetri::Acik());
    PaketTelemetri::Olay("a");
    PaketTelemetri::Olay("b", "neden");
    PaketTelemetri::Gonder();
    EXPECT_EQ(PaketTelemetri::SonSonuc(), "kapalı");
    EXPECT_EQ(PaketTelemetri::Bekleyen(), 0);
    // The last captured line is taken to be the flush report, so nothing after Gonder may write to
    // the console.
    const auto lines = platform.console().Captured();
    ASSERT_FALSE(lines.empty());
    const std::string prefix =
        "[Telemetri] gönderim kapalı (Editor / apiBaseUrl boş) \u2014 2 olay atıldı: ";
    ASSERT_EQ(lines.back().message.rfind(prefix, 0), 0u) << lines.back().message;
    // What follows the prefix is the discarded body itself, which must still parse as JSON.
    const Json body = Json::parse(lines.back().message.substr(prefix.size()));
    EXPECT_EQ(body["olaylar"].size(), 2u);
    EXPECT_EQ(body["olaylar"][1]["sebep"], "neden");
    platform.RunFrames(5);
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST_F(PaketTelemetriTest, AnEmptyQueueFlushesNothing) {
  PaketTelemetri::Gonder();
  EXPECT_FALSE(PaketTelemetri::SonSonuc().has_value());
  PaketTelemetri::Olay("tek");
  FlushAndWait();
  EXPECT_EQ(PaketTelemetri::SonSonuc(), "ok 200");
  // Flushing an empty queue neither sends a request nor touches the result of the flush before it.
  PaketTelemetri::Gonder();
  platform.RunFrames(5);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(PaketTelemetri::SonSonuc(), "ok 200");

  PaketTelemetri::Olay("silinecek");
  PaketTelemetri::Temizle();
  EXPECT_EQ(PaketTelemetri::Bekleyen(), 0);
}

TEST(PaketTelemetriInstallId, IsCreatedStoredAndSavedOnlyWhenMissing) {
  struct Case {
    std::optional<std::string> stored;
    bool created;
  };
  // A stored empty string counts as missing, so a new id is made for it too.
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {"", true},
      {"0123456789abcdef0123456789abcdef", false},
  };
  for (const auto& c : cases) {
    testkit::TestPlatform platform;
    // The cast holds because the default options give the in-memory store; with filePrefs set it
    // would be the wrong type. The saves counter tells a stored value from a saved one.
    auto& prefs = static_cast<platform::MemoryPrefs&>(platform.prefs());
    if (c.stored) prefs.SetString("paketInstallId", *c.stored);
    const std::string id = PaketTelemetri::InstallId();
    // The second call must return the stored id, and the save count below shows that it does not
    // save again.
    EXPECT_EQ(PaketTelemetri::InstallId(), id);
    EXPECT_EQ(prefs.GetString("paketInstallId"), id);
    if (c.created) {
      EXPECT_TRUE(Kalip(id, std::string(32, 'x'))) << id;
      EXPECT_EQ(prefs.saves, 1);
      EXPECT_EQ(platform.console().CountContaining("[Telemetri] yeni installId üretildi: " + id),
                1u);
    } else {
      EXPECT_EQ(id, *c.stored);
      EXPECT_EQ(prefs.saves, 0);
      EXPECT_FALSE(platform.console().Contains("yeni installId"));
    }
  }
}

// A failed save does not hold back the id: the caller still gets one, and the failure shows up as
// an error line.
TEST(PaketTelemetriInstallId, AnIdThatCannotBeSavedIsSaid) {
  testkit::TestPlatform platform;
  static_cast<platform::MemoryPrefs&>(platform.prefs()).failSaves = true;
  EXPECT_FALSE(PaketTelemetri::InstallId().empty());
  EXPECT_TRUE(platform.console().Contains(platform::LogType::Error,
                                          "[Telemetri] tercihler kaydedilemedi (paketInstallId) "
                                          "— disk dolu ya da yazılamıyor."));
}

TEST(PaketTelemetriInstallId, IsSavedDurablySoTheNextRunReadsTheSameId) {
  testkit::TestPlatform platform(testkit::TestPlatformOptions{.filePrefs = true});
  const std::string id = PaketTelemetri::InstallId();
  // What the next process would load from the same data folder (the save runs on
  // a worker, off the frame).
  EXPECT_TRUE(platform.RunUntilRealtime([&] {
    // A new store is opened at each poll, so the id has to come from the disk and not from the
    // memory of the running platform.
    const platform::FilePrefs nextRun(platform.folders().persistentData / "prefs.json");
    return nextRun.GetString("paketInstallId") == id;
  }));
}

}  // namespace
}  // namespace zarnovel::core
