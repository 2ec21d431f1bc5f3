// Push over the simulated messaging service and Android: permission by API level,
// token and its faults, message JSON (read back with a real JSON reader), the
// launch intent, the opened notification handed out once, also across a kill.

#include "device/shell_push.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/child_test.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "platform/file_util.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"
#include "platform/sim/sim_messaging.hpp"
#include "platform/sim/sim_permissions.hpp"

namespace zarnovel::device {
namespace {

using platform::CloudMessage;
using platform::CloudNotification;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kPost = "android.permission.POST_NOTIFICATIONS";

// Runs the platform until the task is done, with a limit of 20. ASSERT macros need a void
// function, so a timeout is recorded with EXPECT and Result() is read all the same.
template <class T>
T Await(testkit::TestPlatform& p, const Task<T>& task) {
  EXPECT_TRUE(p.RunUntilRealtime([&] { return task.IsDone(); }, 20)) << "task never completed";
  return task.Result();
}

// The fields of a message JSON in their order, read with nlohmann-json.
Fields Parse(const std::string& json, bool* acildi = nullptr) {
  // ordered_json keeps the keys as they stand in the text; the plain json type sorts them, and the
  // comparisons of field order would then prove nothing.
  const auto doc = nlohmann::ordered_json::parse(json);
  Fields out;
  for (const auto& [key, value] : doc.items()) {
    // The flag goes out through the pointer and stays out of the returned fields, so index 0 of
    // the result is the first data field.
    if (key == "acildi") {
      EXPECT_TRUE(value.is_boolean());
      if (acildi) *acildi = value.get<bool>();
      continue;
    }
    EXPECT_TRUE(value.is_string()) << key;
    out.emplace_back(key, value.get<std::string>());
  }
  EXPECT_EQ(doc.begin().key(), "acildi") << "acildi leads";
  return out;
}

class ShellPushTest : public ::testing::Test {
 protected:
  // The order matters: the messaging service goes idle first, then the Java thread, then two
  // frames run what they left for the main thread. Counting references earlier could catch work in
  // progress. `push` normally still exists here, so it must hold none while at rest. After a
  // failure the check is skipped.
  void TearDown() override {
    if (::testing::Test::HasFailure()) return;
    platform.messaging().WaitIdle();
    platform.java().WaitJavaThreadIdle();
    platform.RunFrames(2);
    EXPECT_EQ(platform.java().LiveReferences(), 0u) << "Java references left behind";
  }

  // Messages the game receives, from the first subscription on.
  void Listen() {
    // The handler goes in before the token request because that request starts the subscription;
    // messages the service had been keeping may arrive as soon as it begins.
    push->AddMessageReceived([this](const std::string& json) { received.push_back(json); });
    EXPECT_TRUE(Await(platform, push->GetToken()).has_value());
  }

  testkit::TestPlatform platform;
  std::unique_ptr<ShellPush> push = std::make_unique<ShellPush>();
  std::vector<std::string> received;
};

TEST_F(ShellPushTest, MessageJsonEscapesAndOrdersFieldsAsTheGameReadsThem) {
  struct Case {
    const char* what;
    Fields data;
    std::optional<CloudNotification> notification;
    bool opened;
    Fields expected;
  };
  // In the control character row, 0x01 and 0x1F turn into blanks while 0x7F stays, since it lies
  // above the range below 0x20. Tab, carriage return and line feed from the first row survive as
  // escapes.
  const std::vector<Case> cases = {
      {"quotes, backslashes, line breaks, non-ASCII",
       {{"q", "a\"b"}, {"b", "c:\\yol"}, {"n", "sat\tır\r\nbir"}, {"ç", "Şans ✓ 🎲"}},
       std::nullopt,
       false,
       {{"q", "a\"b"}, {"b", "c:\\yol"}, {"n", "sat\tır\r\nbir"}, {"ç", "Şans ✓ 🎲"}}},
      {"other control characters become blanks",
       {{"c", std::string("a\x01z\x1f") + "\x7f"}},
       std::nullopt,
       false,
       {{"c", "a z \x7f"}}},
      {"a data field named acildi is left out",
       {{"acildi", "evet"}, {"x", "1"}},
       std::nullopt,
       true,
       {{"x", "1"}}},
      {"the notification replaces baslik and metin where they stand",
       {{"metin", "eski"}, {"masa", "7"}, {"baslik", "eski"}},
       CloudNotification{"Başlık", "Gövde"},
       false,
       {{"metin", "Gövde"}, {"masa", "7"}, {"baslik", "Başlık"}}},
      {"a notification without title or body gives empty texts at the end",
       {{"bos", ""}},
       CloudNotification{std::nullopt, std::nullopt},
       false,
       {{"bos", ""}, {"baslik", ""}, {"metin", ""}}},
  };
  Listen();
  // Everything is sent before the first wait, and results are matched to cases by index below, so
  // this test also depends on messages arriving in the order they were sent.
  for (const auto& c : cases)
    platform.messaging().Deliver({c.data, c.notification, c.opened, {}, {}});
  ASSERT_TRUE(platform.RunUntilRealtime([&] { return received.size() == cases.size(); }));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(received[i].find('\n'), std::string::npos) << "no raw line break";
    // Starts as the opposite of the expected value: Parse() writes it only when the field is
    // present, so a missing "acildi" fails the comparison below.
    bool acildi = !cases[i].opened;
    EXPECT_EQ(Parse(received[i], &acildi), cases[i].expected) << received[i];
    EXPECT_EQ(acildi, cases[i].opened);
  }
  EXPECT_EQ(ShellPush::Json({}, false), "{\"acildi\":false}");
}

TEST_F(ShellPushTest, PermissionFollowsTheApiLevel) {
  struct Case {
    const char* what;
    int sdk;
    bool enabled;
    platform::sim::PermissionAnswer answer;
    bool expected;
    std::size_t asked;
  };
  using A = platform::sim::PermissionAnswer;
  // The answers in the first two rows contradict the expected result on purpose: Deny with an
  // expected yes, Grant with an expected no. Had the dialog been shown, the result would flip.
  // From API level 33 on, the answer decides.
  const Case cases[] = {
      {"already enabled: yes, nothing asked", 34, true, A::Deny, true, 0},
      {"Android 12, switched off: no, nothing asked", 32, false, A::Grant, false, 0},
      {"Android 13, granted", 33, false, A::Grant, true, 1},
      {"Android 14, denied", 34, false, A::Deny, false, 1},
      {"denied for good", 34, false, A::DenyDontAskAgain, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TestPlatform p;
    auto& android = p.android();
    android.SetSdkInt(c.sdk);
    android.SetNotificationsEnabled(c.enabled);
    android.Permissions().SetAnswer(kPost, c.answer);
    ShellPush local;
    EXPECT_EQ(Await(p, local.RequestPermission()), c.expected);
    EXPECT_EQ(android.Permissions().Requests().size(), c.asked);
    // The static check must agree with the task's result, so a grant has to be visible to later
    // callers too, not just to the one who asked.
    EXPECT_EQ(ShellPush::IzinVar(), c.expected);
    p.java().WaitJavaThreadIdle();
    EXPECT_EQ(p.java().LiveReferences(), 0u);
  }
}

TEST_F(ShellPushTest, TokenAndItsFaults) {
  EXPECT_EQ(Await(platform, push->GetToken()), platform.messaging().Token());

  struct Case {
    const char* what;
    platform::sim::SimMessagingFaults faults;
    bool hasToken;
    const char* warning;
  };
  const Case cases[] = {
      {"late token still arrives", {.tokenDelaySeconds = 0.2}, true, nullptr},
      {"null token", {.nullToken = true}, false, nullptr},
      {"failing request",
       {.tokenError = "SERVICE_NOT_AVAILABLE"},
       false,
       "[Push] token alınamadı: SERVICE_NOT_AVAILABLE"},
  };
  // All cases share one ShellPush that has already obtained a token. The null and failing cases
  // can give no token only if each GetToken() asks the service afresh.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform.messaging().SetFaults(c.faults);
    EXPECT_EQ(Await(platform, push->GetToken()).has_value(), c.hasToken);
    // A null warning means that no text is checked, not that the console must be silent.
    if (c.warning) {
      EXPECT_TRUE(platform.console().Contains(platform::LogType::Warning, c.warning));
    }
  }
}

TEST_F(ShellPushTest, AFailedPreparationIsNotRetried) {
  platform.messaging().SetFaults({.dependency = platform::DependencyStatus::UnavailableMissing});
  EXPECT_FALSE(Await(platform, push->GetToken()).has_value());
  // The fault is gone from here on, yet the next calls still get nothing: the first outcome of the
  // preparation is kept by the object. The single warning covers all three calls.
  platform.messaging().SetFaults({});
  EXPECT_FALSE(Await(platform, push->GetToken()).has_value());
  EXPECT_EQ(Await(platform, push->GetInitialMessage()), std::nullopt);
  EXPECT_EQ(platform.console().CountContaining("[Push] Firebase hazır değil"), 1u);
  // Nothing subscribed: messages never reach the game.
  push->AddMessageReceived([this](const std::string& json) { received.push_back(json); });
  platform.messaging().Deliver({{{"a", "1"}}, {}, false, "m1", {}});
  // Proving that nothing arrives needs time for it to arrive: the service finishes its work and
  // some frames run before the list is checked.
  platform.messaging().WaitIdle();
  platform.RunFrames(3);
  EXPECT_TRUE(received.empty());
}

TEST_F(ShellPushTest, NoEventBeforeTheGameAsksForTokenOrInitialMessage) {
  // Adding a handler does not subscribe by itself. The message stays with the service until
  // GetInitialMessage() below starts the subscription, and it then goes to the handler; it was not
  // opened, so it is not the initial message.
  push->AddMessageReceived([this](const std::string& json) { received.push_back(json); });
  platform.messaging().Deliver({{{"once", "1"}}, {}, false, "m1", {}});
  platform.messaging().WaitIdle();
  platform.RunFrames(3);
  EXPECT_TRUE(received.empty());
  // The service kept it for the first listener.
  EXPECT_EQ(Await(platform, push->GetInitialMessage()), std::nullopt);
  ASSERT_TRUE(platform.RunUntilRealtime([&] { return received.size() == 1; }));
  EXPECT_EQ(received[0], R"({"acildi":false,"once":"1"})");
}

TEST_F(ShellPushTest, LaunchIntentIsReadWithItsExclusionsAndHandedOutOnce) {
  // Of these nine extras only "masa" and "tur" reach the game. The message id is left out of the
  // JSON but still needed: it marks the intent as carrying a message and is what gets saved.
  platform.android().SetLaunchIntent(platform::sim::LaunchExtras{
      {"google.message_id", "0:111%aa"},
      {"google.sent_time", "1700000000000"},
      {"gcm.notification.title", "Başlık"},
      {"from", "1234"},
      {"masa", "42"},
      {"collapse_key", "com.melvask.zarnovel"},
      {"", "boş anahtar"},
      {"sayi", std::nullopt},  // not a string extra
      {"tur", "davet \"özel\""},
  });
  EXPECT_EQ(Await(platform, push->GetInitialMessage()),
            R"({"acildi":true,"masa":"42","tur":"davet \"özel\""})");
  // The saved id is what ends the hand-out. The intent itself stays in place, so the second
  // request and the new ShellPush below both find it again and must recognise 0:111%aa from the
  // preferences.
  EXPECT_EQ(platform.prefs().GetString(ShellPush::SonAcilanAnahtar), "0:111%aa");
  EXPECT_EQ(Await(platform, push->GetInitialMessage()), std::nullopt) << "the same intent again";

  // A fresh service object (the activity recreated) sees the same intent: still once.
  push = std::make_unique<ShellPush>();
  EXPECT_EQ(Await(platform, push->GetInitialMessage()), std::nullopt);
}

TEST_F(ShellPushTest, AnIntentWithoutAMessageIdCarriesNoMessage) {
  // Three ways to have no message: extras without an id, no intent, and no activity. All are
  // ordinary outcomes, so none may log the warning about an unreadable intent.
  platform.android().SetLaunchIntent(platform::sim::LaunchExtras{{"masa", "42"}});
  EXPECT_EQ(Await(platform, push->GetInitialMessage()), std::nullopt);
  platform.android().SetLaunchIntent(std::nullopt);
  EXPECT_EQ(Await(platform, push->GetInitialMessage()), std::nullopt);
  platform.android().SetActivityPresent(false);
  EXPECT_EQ(Await(platform, push->GetInitialMessage()), std::nullopt);
  EXPECT_FALSE(platform.console().Contains("intent okunamadı"));
}

TEST_F(ShellPushTest, AnOpenedNotificationWhileRunningIsAlsoTheInitialMessage) {
  Listen();
  // No launch intent is set here. An opened message that arrives while running goes to the handler
  // and is also kept for one GetInitialMessage() call, with the same JSON.
  platform.messaging().Deliver(
      {{{"masa", "9"}}, CloudNotification{"Gel", "Masa 9"}, true, "0:9", {}});
  ASSERT_TRUE(platform.RunUntilRealtime([&] { return received.size() == 1; }));
  const std::string json = R"({"acildi":true,"masa":"9","baslik":"Gel","metin":"Masa 9"})";
  EXPECT_EQ(received[0], json);
  EXPECT_EQ(Await(platform, push->GetInitialMessage()), json);
  EXPECT_EQ(Await(platform, push->GetInitialMessage()), std::nullopt);
  // The SDK reporting the same opened message again changes nothing.
  platform.messaging().Deliver({{{"masa", "9"}}, std::nullopt, true, "0:9", {}});
  // The repeat still reaches the handler, hence two received, but is not offered as initial
  // message again. It lacks the title and body, so comparing JSON texts could not match it to the
  // first; the id 0:9 is what they share.
  ASSERT_TRUE(platform.RunUntilRealtime([&] { return received.size() == 2; }));
  EXPECT_EQ(Await(platform, push->GetInitialMessage()), std::nullopt);
}

// A tap with a title and a body reaches the app twice: as the launch intent and as
// the SDK's opened message (which adds "baslik" and "metin"). The opening message
// is the intent's, also when the SDK's copy has reached the game first.
TEST_F(ShellPushTest, TheOpeningMessageIsTheIntentsWhicheverCopyComesFirst) {
  platform.android().SetLaunchIntent(platform::sim::LaunchExtras{
      {"google.message_id", "0:tap%1"},
      {"gcm.notification.title", "Gel"},
      {"gcm.notification.body", "Masa 7"},
      {"masa", "7"},
  });
  platform.messaging().Deliver(
      {{{"masa", "7"}}, CloudNotification{"Gel", "Masa 7"}, true, "0:tap%1", {}});
  Listen();
  ASSERT_TRUE(platform.RunUntilRealtime([&] { return received.size() == 1; }));
  EXPECT_EQ(received[0], R"({"acildi":true,"masa":"7","baslik":"Gel","metin":"Masa 7"})");
  // The missing "baslik" and "metin" show which copy this is. Both copies carry the id 0:tap%1, so
  // once the intent's is handed out the SDK's must not follow as a second opening message.
  EXPECT_EQ(Await(platform, push->GetInitialMessage()), R"({"acildi":true,"masa":"7"})");
  EXPECT_EQ(Await(platform, push->GetInitialMessage()), std::nullopt);
}

// Whatever bytes a sender or the Java bridge hands over, the game gets valid JSON:
// each ill-formed sequence is one U+FFFD per maximal ill-formed part.
TEST_F(ShellPushTest, TextThatIsNotUtf8BecomesReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // How the parts are counted: E2 82 is a valid beginning cut short, so it gives one replacement.
  // After ED only 80 to 9F may follow, so in ED A0 BD each byte stands alone, and the six bytes
  // give six. C0 can never start a character, so C0 80 gives two.
  const struct {
    const char* what;
    std::string in, want;
  } cases[] = {
      {"a stray 0xFF",
       "a\xFF"
       "b",
       "a" + r + "b"},
      {"a cut sequence", "\xE2\x82", r},
      {"modified UTF-8 for an emoji", "\xED\xA0\xBD\xED\xB8\x80", r + r + r + r + r + r},
      {"modified UTF-8 for NUL", "x\xC0\x80y", "x" + r + r + "y"},
      {"valid text is kept", "Çağrı \xF0\x9F\x98\x80", "Çağrı \xF0\x9F\x98\x80"},
  };
  Listen();
  // The same text serves as key, value and title, so all three paths into the JSON are covered.
  // The absent body must come out as an empty "metin".
  for (const auto& c : cases)
    platform.messaging().Deliver(
        {{{c.in, c.in}}, CloudNotification{c.in, std::nullopt}, false, std::nullopt, {}});
  ASSERT_TRUE(platform.RunUntilRealtime([&] { return received.size() == std::size(cases); }));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Fields want = {{cases[i].want, cases[i].want}, {"baslik", cases[i].want}, {"metin", ""}};
    EXPECT_EQ(Parse(received[i]), want) << received[i];
  }
}

// A sender that cannot let go of its copy keeps the message: the game does not get
// it now, and gets it once when it is offered again.
TEST_F(ShellPushTest, AMessageIsHandedOnOnlyOnceItsSenderLetsGoOfIt) {
  Listen();
  int claims = 0;
  bool letGo = false;
  CloudMessage m{{{"n", "1"}}, std::nullopt, false, "0:c%1", {}};
  // The claim is asked before the message is passed to the game, and false holds it back. It
  // captures locals by reference, so both deliveries of `m` share one counter and one answer.
  m.claim = [&] {
    ++claims;
    return letGo;
  };
  platform.messaging().Deliver(m);
  ASSERT_TRUE(platform.RunUntilRealtime([&] { return claims == 1; }));
  // The claim has been refused, but a message passed on regardless might still be under way;
  // draining the service and two frames would bring it into `received`.
  platform.messaging().WaitIdle();
  platform.RunFrames(2);
  EXPECT_TRUE(received.empty());
  letGo = true;
  // The second offer comes from the sender, not from ShellPush. It carries the same id, so a
  // refused message must not count as already delivered.
  platform.messaging().Deliver(m);
  ASSERT_TRUE(platform.RunUntilRealtime([&] { return received.size() == 1; }));
  EXPECT_EQ(received[0], R"({"acildi":false,"n":"1"})");
  EXPECT_EQ(claims, 2);
}

TEST_F(ShellPushTest, ClearCancelsTheAppsNotifications) {
  platform.android().PostNotification();
  platform.android().PostNotification();
  push->Clear();
  EXPECT_EQ(platform.android().ActiveNotifications(), 0);
  EXPECT_EQ(platform.android().CancelAllCalls(), 1);
  // Without an activity Clear() must return without reaching Android, so the count stays at 1, and
  // the permission check answers no.
  platform.android().SetActivityPresent(false);
  push->Clear();
  EXPECT_EQ(platform.android().CancelAllCalls(), 1);
  EXPECT_FALSE(ShellPush::IzinVar());
}

TEST(ShellPushOther, WithoutAndroidThereIsNoPermissionAndNoWarning) {
  auto app = testkit::TestPlatformOptions::DefaultApp();
  // With a platform that is not Android the tasks must still complete with "no" or nothing; a task
  // left pending would fail in Await().
  app.platform = "other";
  testkit::TestPlatform p({.app = app});
  ShellPush push;
  EXPECT_FALSE(ShellPush::IzinVar());
  EXPECT_FALSE(Await(p, push.RequestPermission()));
  push.Clear();
  EXPECT_EQ(Await(p, push.GetToken()), std::nullopt);
  EXPECT_TRUE(p.console().Contains("[Push] Firebase hazır değil"));
  EXPECT_FALSE(p.console().Contains("okunamadı"));
}

// Messages and a token change from another thread reach the game on the main
// thread only: each once, in the order they were sent.
TEST_F(ShellPushTest, ConcurrencyTokenChangeAndManyMessagesArriveOnceInOrder) {
  constexpr int kCount = 10000;
  const auto mainThread = std::this_thread::get_id();
  std::vector<int> order;
  std::vector<std::string> tokens;
  // These locals have no lock. That works only because the handlers run on the main thread inside
  // RunUntilRealtime(), which is the very thing `offMain` checks.
  bool offMain = false;
  push->AddMessageReceived([&](const std::string& json) {
    offMain |= std::this_thread::get_id() != mainThread;
    order.push_back(std::stoi(Parse(json).at(0).second));
  });
  push->AddTokenChanged([&](const std::string& token) {
    offMain |= std::this_thread::get_id() != mainThread;
    tokens.push_back(token);
  });
  // The subscription is in place before the sender starts, so the new token meets a registered
  // listener and must be reported as a change.
  ASSERT_TRUE(Await(platform, push->GetToken()).has_value());

  std::thread sender([this] {
    platform.messaging().ChangeToken("yeni-token");
    for (int i = 0; i < kCount; ++i)
      platform.messaging().Deliver({{{"n", std::to_string(i)}}, std::nullopt, false, {}, {}});
  });
  // The result is kept instead of asserted on the spot: a failing ASSERT would return before
  // join(), and destroying a joinable std::thread ends the whole process.
  const bool all = platform.RunUntilRealtime([&] { return order.size() >= kCount; }, 120);
  sender.join();
  // The wait stops once 10000 messages are in. Draining the service afterwards lets a duplicate
  // show up, which the exact size check then catches.
  platform.messaging().WaitIdle();
  platform.RunFrames(3);
  ASSERT_TRUE(all) << order.size() << " of " << kCount;
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kCount));
  // ASSERT stops at the first message out of place, where EXPECT could print thousands of failures
  // after a single shift.
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(order[i], i) << "at " << i;
  EXPECT_EQ(tokens, std::vector<std::string>{"yeni-token"});
  EXPECT_FALSE(offMain);
}

// ---- a kill right after the launch message was handed out ----

constexpr const char* kData = "ZV_PUSH_DATA";
constexpr const char* kMark = "ZV_PUSH_MARK";

void SetLaunch(testkit::TestPlatform& p) {
  p.android().SetLaunchIntent(
      platform::sim::LaunchExtras{{"google.message_id", "0:kill%1"}, {"masa", "5"}});
}

// The DISABLED_ prefix keeps this out of normal runs; the parent test starts it by name in a
// process of its own. The environment check covers runs that include disabled tests.
TEST(ShellPushChild, DISABLED_TakesTheLaunchMessage) {
  const char* data = std::getenv(kData);
  const char* mark = std::getenv(kMark);
  if (!data || !mark) GTEST_SKIP() << "started only as a child";
  // Preferences are kept as files in the given folder, so the saved message id can outlive this
  // process and be found by the next start.
  testkit::TestPlatform p({.filePrefs = true, .dataFolder = data});
  SetLaunch(p);
  ShellPush push;
  // The mark is written first, since nothing runs after SIGKILL: no destructor, no late save. The
  // id of the message must therefore be on disk before the task completes, or the next start would
  // hand it out again.
  push.GetInitialMessage().Then([mark](const Task<std::optional<std::string>>& t) {
    platform::WriteFileAtomic(mark, t.Result().value_or("null"));
    ::raise(SIGKILL);
  });
  // The condition is never true, so this only keeps the platform running until the kill. If the
  // task never completes, the child exits normally and the parent's signal check fails.
  p.RunUntilRealtime([] { return false; }, 20);
}

TEST(ShellPushKill, TheLaunchMessageIsHandedOutOnceAlsoAfterAKill) {
  // The folder lives outside the loop so that both starts share the same preferences; that is what
  // makes the second one a restart.
  testkit::TempDir data("zv-push-kill");
  const auto mark = data.path() / "mark";
  for (int start = 1; start <= 2; ++start) {
    // Without this, a second child that wrote nothing could pass off the first one's mark as its
    // own result.
    std::filesystem::remove(mark);
    testkit::ChildTest child("ShellPushChild.DISABLED_TakesTheLaunchMessage",
                             {{kData, (data.path() / "data").string()}, {kMark, mark.string()}});
    const int status = child.WaitStatus();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    const auto got = platform::ReadFile(mark);
    ASSERT_TRUE(got.has_value());
    // The first start must get the message. The second sees the same intent but finds its id
    // saved, so the child writes "null" for the empty result.
    EXPECT_EQ(*got, start == 1 ? R"({"acildi":true,"masa":"5"})" : "null") << "start " << start;
  }
}

}  // namespace
}  // namespace zarnovel::device
