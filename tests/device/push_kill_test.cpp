// Pushes through the desktop's inbox, the messaging service and the shell up to the
// game, with the host killed at each file call that lets go of a message: whatever
// the point, the next start delivers every message it had not handed on, and none
// twice.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "device/shell_push.hpp"
#include "kit/child_test.hpp"
#include "kit/sanitized.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "platform/desktop/push_inbox.hpp"
#include "platform/file_util.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"
#include "platform/sim/sim_messaging.hpp"

namespace zarnovel::device {
namespace {

namespace fs = std::filesystem;
using platform::desktop::PushFolder;

constexpr const char* kData = "ZV_PUSH_KILL_DATA";
constexpr const char* kJournal = "ZV_PUSH_KILL_JOURNAL";

// What the game got, one line each, appended as it gets it.
void Note(const char* journal, const std::string& line) {
  std::ofstream(journal, std::ios::app) << line << "\n";
}

// One start of a host: the inbox and the launch file into the messaging service,
// the shell's push service, a game that notes what it gets. It ends once nothing
// is left for it.
TEST(PushKillChild, DISABLED_Start) {
  const char* data = std::getenv(kData);
  const char* journal = std::getenv(kJournal);
  if (!data || !journal) GTEST_SKIP() << "started only as a child";
  testkit::TestPlatform p({.filePrefs = true, .dataFolder = data});
  auto& messaging = p.messaging();
  platform::desktop::PushInbox inbox(
      data, [&messaging](platform::CloudMessage m) { messaging.Deliver(std::move(m)); }, {}, {});
  inbox.OpenStart(p.android(), p.prefs().GetString(ShellPush::SonAcilanAnahtar, ""));
  ShellPush push;
  push.AddMessageReceived([journal](const std::string& json) { Note(journal, "mesaj " + json); });
  // The game asks for its token first and for the opening message once the
  // messages are in, so each kill point falls on one hand-over, not between two.
  const auto token = push.GetToken();
  const PushFolder folder(data);
  ASSERT_TRUE(p.RunUntilRealtime(
      [&] {
        std::error_code ec;
        return token.IsDone() && !fs::exists(folder.Launch(), ec) &&
               fs::is_empty(folder.Inbox(), ec);
      },
      20));
  const auto initial = push.GetInitialMessage();
  initial.Then([journal](const Task<std::optional<std::string>>& t) {
    if (t.Result()) Note(journal, "acilis " + *t.Result());
  });
  ASSERT_TRUE(p.RunUntilRealtime([&] { return initial.IsDone(); }, 20));
  p.RunFrames(2);
}

struct Journal {
  std::map<std::string, int> mesaj;   // "n" of every message, with "acildi"
  std::map<std::string, int> acilis;  // "n" of the opening message
};

Journal Read(const fs::path& file) {
  Journal j;
  std::istringstream lines(platform::ReadFile(file).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    const auto doc = nlohmann::json::parse(line.substr(space + 1));
    const std::string n = doc.value("n", "?") + (doc.value("acildi", false) ? "+" : "");
    ++(line.starts_with("mesaj") ? j.mesaj : j.acilis)[n];
  }
  return j;
}

TEST(PushKill, AKillAtAnyPointLosesNoPushAndDeliversNoneTwice) {
  if (ZV_SANITIZED) GTEST_SKIP() << "the kill shim is not preloaded into sanitized builds";
  // The file calls that let go of a message: three inbox files removed, the launch
  // file marked as reported by the SDK, the opening message's id saved.
  const struct {
    const char* call;
    const char* path;  // only calls on paths holding this count
  } points[] = {
      {"remove:1", "/push/"},       {"remove:2", "/push/"}, {"remove:3", "/push/"},
      {"rename:1", "/push/launch"}, {"rename:1", "prefs"},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(std::string("killed at ") + point.call + " " + point.path);
    testkit::TempDir dir("zv-push-kill");
    const fs::path data = dir.path() / "data";
    const fs::path journal = dir.path() / "journal";
    fs::create_directories(data);
    const auto launch = testkit::WriteFile(dir.path() / "l.json", R"({"data":{"n":"acan"}})");
    ASSERT_EQ(platform::desktop::SendPush(data, launch, false).delivery,
              platform::desktop::PushDelivery::NextStart);
    // Messages that came while the host booted: in the inbox, not yet handed on.
    for (int i = 1; i <= 3; ++i)
      testkit::WriteFile(PushFolder(data).Inbox() / (std::to_string(i) + ".json"),
                         R"({"data":{"n":")" + std::to_string(i) + R"("},"messageId":"0:k%)" +
                             std::to_string(i) + "\"}");
    const testkit::ChildTest::Env env = {{kData, data.string()}, {kJournal, journal.string()}};
    {
      auto killed = env;
      killed.push_back({"LD_PRELOAD", ZV_KILL_AT_CALL});
      killed.push_back({"ZV_KILL_AT", point.call});
      killed.push_back({"ZV_KILL_PATH", point.path});
      testkit::ChildTest child("PushKillChild.DISABLED_Start", killed);
      const int status = child.WaitStatus();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }
    testkit::ChildTest next("PushKillChild.DISABLED_Start", env);
    ASSERT_EQ(next.Wait(), 0) << platform::ReadFile(journal).value_or("");
    const Journal j = Read(journal);
    const std::map<std::string, int> once = {{"1", 1}, {"2", 1}, {"3", 1}, {"acan+", 1}};
    EXPECT_EQ(j.mesaj, once) << platform::ReadFile(journal).value_or("");
    EXPECT_EQ(j.acilis, (std::map<std::string, int>{{"acan+", 1}}))
        << platform::ReadFile(journal).value_or("");
  }
}

}  // namespace
}  // namespace zarnovel::device
