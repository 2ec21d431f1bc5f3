// The desktop's test push: the message file checked on the sender's side, handed
// whole to a running host's inbox or left as the next start's tapped notification.

#include "platform/desktop/push_inbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/child_process.hpp"
#include "kit/child_test.hpp"
#include "kit/small_disk.hpp"
#include "kit/temp_dir.hpp"

namespace zarnovel::platform::desktop {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::WriteFile;

// Everything left under the push folder, for "nothing half-delivered".
std::vector<std::string> Files(const fs::path& root) {
  // The error_code overloads turn a folder that cannot be opened into an empty list instead of an
  // exception. Folders are skipped, so an empty result means that no regular file is left, even if
  // the folder tree exists.
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).string());
  // Directory iteration has no set order, so the names are sorted before lists are compared.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PushFileTest, AMessageFileIsReadInOrder) {
  // The keys are deliberately not in alphabetical order: a parser that went through a sorted map
  // would give a, acildi, z and fail the comparison below.
  const auto m = ParsePushMessage(
      R"({"data":{"z":"1","a":"2","acildi":"x"},"notification":{"title":"Başlık"},"messageId":"0:1%a","opened":true})");
  const std::vector<std::pair<std::string, std::string>> data = {
      {"z", "1"}, {"a", "2"}, {"acildi", "x"}};
  EXPECT_EQ(m.data, data);
  ASSERT_TRUE(m.notification);
  EXPECT_EQ(m.notification->title, "Başlık");
  // A field left out stays empty as an optional, distinct from an empty string.
  EXPECT_EQ(m.notification->body, std::nullopt);
  EXPECT_EQ(m.messageId, "0:1%a");
  EXPECT_TRUE(m.notificationOpened);
  // Written and read back, it is the same message.
  const auto again = ParsePushMessage(PushMessageJson(m));
  EXPECT_EQ(again.data, m.data);
  EXPECT_EQ(again.notification->title, m.notification->title);
  EXPECT_EQ(again.messageId, m.messageId);
}

TEST(PushFileTest, BadFilesAreRefusedSayingWhy) {
  // With the one-byte key "a" this value makes 4096 + 1 = 4097 bytes, so the last case is over the
  // limit by one and shows that keys count as well as values.
  const std::string big(PushFolder::PayloadLimit, 'x');
  const std::pair<std::string, const char*> cases[] = {
      {R"({"data":)", "not valid JSON"},
      {"[1,2]", "a message is a JSON object"},
      {R"({"dat":{"a":"1"}})", "unknown field \"dat\""},
      {R"({"data":["a"]})", "\"data\" must be an object"},
      {R"({"data":{"n":5}})", "data \"n\" must be a string"},
      {R"({"data":{"from":"x"}})", "data key \"from\" is reserved"},
      {R"({"data":{"google.x":"y"}})", "reserved"},
      {R"({"data":{"gcm.n":"y"}})", "reserved"},
      {R"({"data":{"":"y"}})", "a data key is empty"},
      {R"({"notification":{"icon":"x"}})", "unknown notification field \"icon\""},
      {R"({"notification":{"title":3}})", "notification \"title\" must be a string"},
      {R"({"data":{"a":"1"},"opened":"yes"})", "\"opened\" must be true or false"},
      {R"({"data":{}})", "neither data nor a notification"},
      {R"({"data":{"a":")" + big + R"("}})",
       "message too large: 4097 bytes of payload (most 4096)"},
  };
  for (const auto& [json, why] : cases) {
    // The trace is cut to 60 characters because the oversized case would print thousands of them.
    SCOPED_TRACE(json.substr(0, 60));
    try {
      (void)ParsePushMessage(json);
      // Reached when the parser returned normally. An exception of another type is not caught here
      // and fails the test by itself.
      ADD_FAILURE() << "accepted";
    } catch (const PushFileError& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
  }
}

class PushInboxTest : public ::testing::Test {
 protected:
  // Each call writes a new file, because the static counter gives m1.json, m2.json and so on. A
  // test can therefore hold several messages at once without one overwriting another.
  fs::path Message(const std::string& json) {
    static int n = 0;
    return WriteFile(dir / ("m" + std::to_string(++n) + ".json"), json);
  }
  // Waits (bounded) for `count` deliveries.
  bool WaitFor(std::size_t count) {
    // Returns as soon as at least `count` messages are there, so a test that needs an exact number
    // checks the size afterwards.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      {
        // The lock ends before the sleep; the host's callbacks need the same mutex to add a
        // delivery.
        std::lock_guard lock(mutex);
        if (delivered.size() >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Builds a host whose callbacks record into the fixture under the mutex. Tests that keep the
  // mutex locked to their end take it after creating the host, so it is released before the host
  // is destroyed and a callback waiting for it can finish.
  std::unique_ptr<PushInbox> Host() {
    return std::make_unique<PushInbox>(
        data.path(),
        [this](CloudMessage m) {
          // The game takes it at once, unless the test keeps it back.
          if (claimAtOnce && !Claim(m)) return;
          // The claim comes before the message is recorded, so once WaitFor sees a delivery its
          // claim is already done and the inbox can be checked without another wait. A message
          // whose claim fails is not recorded.
          std::lock_guard lock(mutex);
          delivered.push_back(std::move(m));
        },
        [this](std::string token) {
          std::lock_guard lock(mutex);
          tokens.push_back(std::move(token));
        },
        [this](const std::string& line) {
          std::lock_guard lock(mutex);
          warnings.push_back(line);
        });
  }

  // The sender's message files live apart from the data folder, so listings of the push folder do
  // not include them.
  TempDir dir{"zv-push-files"};
  TempDir data{"zv-push-data"};
  // Guards delivered, tokens and warnings, which the host's callbacks fill while the test reads
  // them.
  std::mutex mutex;
  std::vector<CloudMessage> delivered;
  std::vector<std::string> tokens;
  std::vector<std::string> warnings;
  // Read by the callback without the mutex, so it is changed only while no host exists.
  bool claimAtOnce = true;
};

TEST_F(PushInboxTest, WithoutAHostTheMessageOpensTheNextStart) {
  const auto file = Message(R"({"data":{"masa":"42"},"notification":{"title":"Gel"}})");
  // The last argument is the opened flag. It is false here, yet the message comes out as opened
  // below, because waiting for a start makes it a tapped notification.
  EXPECT_EQ(SendPush(data.path(), file, false).delivery, PushDelivery::NextStart);
  auto host = Host();
  // The argument is the id of the opening message the game already has; an empty one matches no
  // message.
  const auto taken = host->TakeLaunchMessage("");
  ASSERT_TRUE(taken);
  const auto& launch = taken->message;
  EXPECT_TRUE(launch.notificationOpened) << "a waiting message is a tapped notification";
  ASSERT_TRUE(launch.messageId);
  EXPECT_TRUE(launch.messageId->starts_with("0:"));
  EXPECT_TRUE(taken->sdkCopyPending);

  // The SDK's copy and the opening message reach the game each once, whatever
  // start (after a kill) looks again.
  EXPECT_TRUE(host->TakeLaunchMessage("")->sdkCopyPending) << "kept until the game has it";
  // Claiming settles the SDK's copy alone: the next look still finds the message, but with
  // sdkCopyPending false.
  ASSERT_TRUE(Claim(launch));
  const auto reported = host->TakeLaunchMessage("");
  ASSERT_TRUE(reported) << "kept for the opening message";
  EXPECT_FALSE(reported->sdkCopyPending);
  // Order matters here: this call passes the id after the claim, which completes both halves and
  // removes the message, so the empty id on the next line finds nothing either.
  EXPECT_EQ(host->TakeLaunchMessage(*launch.messageId), std::nullopt) << "both had";
  EXPECT_EQ(host->TakeLaunchMessage(""), std::nullopt) << "and gone";

  const auto extras = LaunchIntentExtras(launch);
  auto find = [&](const std::string& key) -> std::optional<std::string> {
    for (const auto& [k, v] : extras)
      if (k == key) return v;
    return std::nullopt;
  };
  // The extras mix the id, the plain data keys and the notification's fields in one flat list.
  // Data keys starting with google. or gcm. could collide with them, and the parser refuses those.
  EXPECT_EQ(find("google.message_id"), launch.messageId);
  EXPECT_EQ(find("masa"), "42");
  EXPECT_EQ(find("gcm.notification.title"), "Gel");
}

TEST_F(PushInboxTest, ConcurrencyARunningHostGetsEveryMessageOnceInOrder) {
  auto host = Host();
  // Checked first, so a host that could not get its lock stops the test here and not after a long
  // wait for deliveries.
  ASSERT_TRUE(host->HoldsLock());
  // Only message 3 is sent as opened, which shows that the flag travels with its own message and
  // does not stick to later ones.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(
        SendPush(data.path(), Message(R"({"data":{"n":")" + std::to_string(i) + R"("}})"), i == 3)
            .delivery,
        PushDelivery::RunningHost);
  }
  ASSERT_TRUE(WaitFor(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(120));  // two more sweeps: no repeats
  std::lock_guard lock(mutex);
  ASSERT_EQ(delivered.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // The value of each message is its sending index, so comparing it with the position checks the
    // order too.
    EXPECT_EQ(delivered[i].data.at(0).second, std::to_string(i));
    EXPECT_EQ(delivered[i].notificationOpened, i == 3);
  }
  EXPECT_EQ(Files(PushFolder(data.path()).Inbox()), std::vector<std::string>{});
}

TEST_F(PushInboxTest, BadInputIsRefusedWholeAndTheHostGoesOn) {
  auto host = Host();
  // Listed after the host has started, since the host may add files of its own; the later
  // comparison then shows only what the refused sends left.
  const auto before = Files(PushFolder(data.path()).root);
  // One byte past the file limit, the smallest size that is over it.
  const std::string huge(PushFolder::FileLimit + 1, ' ');
  const fs::path files[] = {Message(R"({"data":{"a":)"), Message(huge), dir / "missing.json"};
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    EXPECT_THROW(SendPush(data.path(), file, false), PushFileError);
  }
  EXPECT_THROW(SendPush(dir / "no-such-data", Message(R"({"data":{"a":"1"}})"), false),
               PushFileError);
  EXPECT_FALSE(fs::exists(dir / "no-such-data")) << "a missing data folder is not made";
  EXPECT_EQ(Files(PushFolder(data.path()).root), before) << "nothing half-delivered";

  // A broken file put into the inbox by hand is set aside; the next message arrives.
  WriteFile(PushFolder(data.path()).Inbox() / "00-hand.json", "{oops");
  // The checks below rely on the broken file, placed earlier, being dealt with before this message
  // is delivered; they do not wait for the warning separately.
  SendPush(data.path(), Message(R"({"data":{"ok":"1"}})"), false);
  ASSERT_TRUE(WaitFor(1));
  std::lock_guard lock(mutex);
  EXPECT_EQ(delivered.at(0).data.at(0).first, "ok");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("00-hand.json refused: not valid JSON"), std::string::npos);
  EXPECT_TRUE(fs::exists(PushFolder(data.path()).Bad() / "00-hand.json"));
}

TEST_F(PushInboxTest, ConcurrencyTheDeviceTokenIsKeptAndANewOneReachesTheRunningHost) {
  EXPECT_EQ(KeptDeviceToken(data.path()), std::nullopt);
  ASSERT_TRUE(KeepDeviceToken(data.path(), "abc:def"));
  EXPECT_EQ(KeptDeviceToken(data.path()), "abc:def") << "kept across starts";

  // With no host the new token is just kept, and the next start reads it from the data folder.
  const auto offline = RotatePushToken(data.path());
  EXPECT_EQ(offline.delivery, PushDelivery::NextStart);
  EXPECT_EQ(KeptDeviceToken(data.path()), offline.token);

  auto host = Host();
  SendPush(data.path(), Message(R"({"data":{"once":"1"}})"), false);
  const auto online = RotatePushToken(data.path());
  EXPECT_EQ(online.delivery, PushDelivery::RunningHost);
  ASSERT_TRUE(WaitFor(1));
  // WaitFor counts messages, not tokens, so the token gets its own bounded loop. The lock is again
  // released before each sleep.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (!tokens.empty() || std::chrono::steady_clock::now() > until) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(mutex);
  // Exactly one entry: the token rotated before this host started is not announced to it again.
  EXPECT_EQ(tokens, std::vector<std::string>{online.token});
  EXPECT_EQ(KeptDeviceToken(data.path()), online.token);
  EXPECT_THROW(RotatePushToken(dir / "no-such-data"), PushFileError);
}

}  // namespace
}  // namespace zarnovel::platform::desktop

namespace zarnovel::platform::desktop {
namespace {

// Two senders at once with no host: each decides under the senders' lock, so both
// say the next start opens with a message, and the one replaced is kept and named.
TEST_F(PushInboxTest, ConcurrencySendersWithoutAHostDecideOneAtATimeAndLoseNothing) {
  constexpr int kSenders = 8;
  std::vector<fs::path> files;
  for (int i = 0; i < kSenders; ++i)
    files.push_back(Message(R"({"data":{"n":")" + std::to_string(i) + R"("}})"));
  // Sized up front, so each thread writes its own element and needs no lock.
  std::vector<PushSent> sent(kSenders);
  {
    // The jthreads join when this block ends, so every result is complete before it is read below.
    std::vector<std::jthread> senders;
    for (int i = 0; i < kSenders; ++i)
      senders.emplace_back([&, i] { sent[i] = SendPush(data.path(), files[i], false); });
  }
  std::set<std::string> ids, earlier;
  for (const auto& s : sent) {
    EXPECT_EQ(s.delivery, PushDelivery::NextStart);
    ids.insert(s.messageId);
    if (s.earlier) earlier.insert(*s.earlier);
  }
  // The first sender finds nothing waiting and each later one replaces its predecessor, so 8
  // senders name 7 different messages.
  EXPECT_EQ(earlier.size(), kSenders - 1u) << "every replaced message is named";
  // The next start opens with one and gets each of the others once.
  auto host = Host();
  auto taken = host->TakeLaunchMessage("");
  ASSERT_TRUE(taken);
  const auto* launch = &taken->message;
  // The message that opens the start is the one nobody replaced.
  EXPECT_FALSE(earlier.contains(*launch->messageId));
  ASSERT_TRUE(WaitFor(kSenders - 1));
  std::lock_guard lock(mutex);
  std::set<std::string> got{*launch->messageId};
  for (const auto& m : delivered) got.insert(*m.messageId);
  EXPECT_EQ(got, ids);
  // The set comparison above would hide a repeat, so the number of deliveries is checked as well.
  EXPECT_EQ(delivered.size(), kSenders - 1u);
}

// A message's file stays until the game has the message: a host gone before that
// leaves it for the next one, which delivers it once; a claimed one is gone.
TEST_F(PushInboxTest, ConcurrencyAMessageLeavesTheInboxOnlyOnceClaimed) {
  claimAtOnce = false;
  {
    auto host = Host();
    SendPush(data.path(), Message(R"({"data":{"n":"1"}})"), false);
    SendPush(data.path(), Message(R"({"data":{"n":"2"}})"), false);
    ASSERT_TRUE(WaitFor(2));
    // More than two sweeps beyond this count must pass, so the host has had several chances to
    // offer the held messages again.
    const auto seen = host->Sweeps();
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return host->Sweeps() > seen + 2; }, std::chrono::seconds(10)));
    std::lock_guard lock(mutex);
    EXPECT_EQ(delivered.size(), 2u) << "not offered again while held";
    ASSERT_TRUE(Claim(delivered[0]));
    EXPECT_TRUE(Claim(delivered[0])) << "a second claim changes nothing";
    // The claim removed the file of message 1; message 2 is still unclaimed and keeps its file for
    // the next host.
    EXPECT_EQ(Files(PushFolder(data.path()).Inbox()).size(), 1u);
    // Emptied so that WaitFor(1) below counts what the next host delivers and not what this one
    // did.
    delivered.clear();
  }
  claimAtOnce = true;
  auto next = Host();
  ASSERT_TRUE(WaitFor(1));
  std::lock_guard lock(mutex);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].data.at(0).second, "2");
  EXPECT_EQ(Files(PushFolder(data.path()).Inbox()), std::vector<std::string>{});
}

}  // namespace
}  // namespace zarnovel::platform::desktop

namespace zarnovel::platform::desktop {
namespace {

// Environment variable through which the parent test tells the child where to mount its disk.
constexpr const char* kReadOnlyData = "ZV_PUSH_READ_ONLY_DATA";

// Runs in a child with a mount namespace of its own: the data folder is a small
// tmpfs made read-only once a message waits in the inbox and another as the
// launch file. Root ignores folder permissions; a read-only mount it cannot.
TEST_F(PushInboxTest, DISABLED_ReadOnlyChild) {
  const char* at = std::getenv(kReadOnlyData);
  if (!at) GTEST_SKIP() << "started only as a child";
  std::string why;
  // This exit code tells the parent that the machine cannot make the mount, which becomes a skip
  // and not a failure.
  if (!testkit::MountSmallDisk(at, 1 << 20, why)) std::exit(testkit::kNoSmallDisk);
  const fs::path root(at);
  EXPECT_EQ(SendPush(root, Message(R"({"data":{"n":"launch"}})"), false).delivery,
            PushDelivery::NextStart);
  // Written by hand because another send without a host would replace the launch message and leave
  // the inbox empty. Both files must exist before the remount, after which nothing can be added.
  WriteFile(PushFolder(root).Inbox() / "1.json", R"({"data":{"n":"inbox"}})");
  if (!testkit::RemountReadOnly(root, why)) std::exit(testkit::kNoSmallDisk);

  // A second start must behave as the first: since the launch file could not be removed, opening
  // it would repeat the same message on each start.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    auto host = PushInbox(
        root,
        [this](CloudMessage m) {
          std::lock_guard lock(mutex);
          delivered.push_back(std::move(m));
        },
        {},
        [this](const std::string& line) {
          std::lock_guard lock(mutex);
          warnings.push_back(line);
        });
    EXPECT_EQ(host.TakeLaunchMessage(""), std::nullopt) << "a file that cannot go never opens";
    // Many sweeps' time: one line, no delivery.
    ASSERT_TRUE(testkit::WaitUntil([&] { return host.Sweeps() >= 20; }, std::chrono::seconds(20)));
    std::lock_guard lock(mutex);
    // Each thing that cannot be changed is said once (the watching thread may
    // say its line before or after the launch file's).
    EXPECT_EQ(warnings.size(), 3u) << testing::PrintToString(warnings);
    for (const char* said : {"host.lock cannot be opened (Read-only file system)",
                             "launch.json cannot be removed (Read-only file system)",
                             "inbox cannot be changed (Read-only file system)"})
      EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                              [said](const std::string& w) { return w.find(said) != w.npos; }),
                1)
          << said << "\n"
          << testing::PrintToString(warnings);
    EXPECT_TRUE(delivered.empty());
    // Cleared so that the second start is held to its own three lines.
    warnings.clear();
  }
}

TEST(PushInboxReadOnly, AReadOnlyDataFolderIsSaidOnceAndOpensNothingTwice) {
  testkit::TempDir dir("zv-push-ro");
  // The child runs the disabled test by name and mounts below the parent's temporary folder.
  testkit::ChildTest child("PushInboxTest.DISABLED_ReadOnlyChild",
                           {{kReadOnlyData, (dir.path() / "data").string()}});
  const int code = child.Wait();
  if (code == testkit::kNoSmallDisk) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(code, 0) << "the child's checks failed (run it alone to see them)";
}

}  // namespace
}  // namespace zarnovel::platform::desktop
