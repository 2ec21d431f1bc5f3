// The named calls as a game makes them: answers at once, JSON without blanks.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/support/destek_ekrani.hpp"
#include "core/support/shell_tani.hpp"
#include "kit/test_platform.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"
#include "services/shell_services.hpp"
#include "zarnovel/call_names.hpp"

namespace zarnovel {
namespace {

using N = ShellCallNames;

// Checks that the task is finished before taking its result, since no frames are run here to
// complete it. EXPECT is used because a fatal ASSERT cannot appear in a function that returns a
// value.
std::string Answer(ShellServices& services, const char* name, const std::string& json) {
  auto task = services.Call(name, json);
  EXPECT_TRUE(task.IsDone()) << name << " answers at once";
  return std::move(task).Result();
}

TEST(NamedCallsTest, InfoCarriesTheDeviceRecordUnescaped) {
  auto app = testkit::TestPlatformOptions::DefaultApp();
  app.versionName = "2.0 \"beta\"";
  testkit::TestPlatform platform({.app = app});
  ShellServices services;
  EXPECT_EQ(Answer(services, N::Info, ""),
            R"({"contract":4,"shellBuild":1,"appVersion":"2.0 "beta"","platform":"android"})");
  // Java references taken while building the answer must all be released by the time it is
  // returned.
  EXPECT_EQ(platform.java().LiveReferences(), 0u);
}

TEST(NamedCallsTest, TaniIsTheDiagnosticsReport) {
  testkit::TestPlatform platform;
  ShellServices services;
  const auto answer = Answer(services, N::Tani, "{}");
  EXPECT_TRUE(nlohmann::json::accept(answer));
  // Builds the report a second time for comparison, so its content has to be stable between two
  // calls in a row.
  EXPECT_EQ(answer, core::ShellTani::AlanlarJson());
  EXPECT_EQ(platform.java().LiveReferences(), 0u);
}

TEST(NamedCallsTest, RemoteRecoveryMenuDurationIsReadAndHeld) {
  // Durations are held between 30 and 1800 seconds: 10 and "-5" become 30, and 5000 becomes 1800.
  // Numbers in text count too, with blanks and a plus sign accepted. A missing or unreadable value
  // gives 300, and so does "99999999999", which is not clamped to 1800.
  const std::pair<const char*, int> cases[] = {
      {R"({"sureSaniye":10})", 30},
      {R"({"sureSaniye":5000})", 1800},
      {R"({"sureSaniye":"abc"})", 300},
      {"{}", 300},
      {"", 300},
      {R"({"sureSaniye":"-5"})", 30},
      {R"({"sureSaniye":"600"})", 600},
      {R"({"sureSaniye":600})", 600},
      {R"({"sureSaniye":" +45 "})", 45},
      {R"({"sureSaniye":"99999999999"})", 300},
      {R"({"sureSaniye":31})", 31},
  };
  for (const auto& [json, sure] : cases) {
    SCOPED_TRACE(json);
    testkit::TestPlatform platform;
    ShellServices services;
    EXPECT_EQ(Answer(services, N::KurtarmaMenusu, json),
              "{\"acildi\":true,\"sureSaniye\":" + std::to_string(sure) + "}");
    EXPECT_TRUE(core::DestekEkrani::Acik());
  }
}

TEST(NamedCallsTest, ShareAndPushPermissionUseTheirServices) {
  testkit::TestPlatform platform;
  ShellServices services;
  EXPECT_EQ(Answer(services, N::Paylas, R"({"metin":"Masa 42","baslik":"Davet"})"),
            R"({"acildi":true})");
  ASSERT_EQ(platform.android().StartedActivities().size(), 1u);
  // A title without text opens nothing, and neither does input that fails to parse; the activity
  // count below stays at 1.
  EXPECT_EQ(Answer(services, N::Paylas, R"({"baslik":"Davet"})"), R"({"acildi":false})");
  EXPECT_EQ(Answer(services, N::Paylas, "not json"), R"({"acildi":false})");
  EXPECT_EQ(platform.android().StartedActivities().size(), 1u);

  EXPECT_EQ(Answer(services, N::PushIzin, ""), R"({"izin":true})");
  // The same services object answers differently after this change, so the permission is looked up
  // for each call instead of being remembered.
  platform.android().SetNotificationsEnabled(false);
  EXPECT_EQ(Answer(services, N::PushIzin, ""), R"({"izin":false})");
  EXPECT_EQ(platform.java().LiveReferences(), 0u);
}

}  // namespace
}  // namespace zarnovel
