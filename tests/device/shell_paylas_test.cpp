// Sharing a text through the simulated Android's share sheet.

#include "device/shell_paylas.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kit/test_platform.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"

namespace zarnovel::device {
namespace {

constexpr const char* kSend = "android.intent.action.SEND";
constexpr const char* kChooser = "android.intent.action.CHOOSER";
constexpr const char* kText = "android.intent.extra.TEXT";
constexpr const char* kSubject = "android.intent.extra.SUBJECT";
constexpr const char* kTitle = "android.intent.extra.TITLE";

// Two intents are nested: the started one is the chooser, which carries the window's title, and
// its target is the intent with the text and the subject.
TEST(ShellPaylasTest, TheSheetCarriesTheTextUnchangedAndTheTitle) {
  struct Case {
    const char* what;
    std::optional<std::string> metin;
    std::optional<std::string> baslik;
    bool opened;
    std::optional<std::string> title;    // the chooser's
    std::optional<std::string> subject;  // the shared intent's
  };
  // Blankness only decides whether the sheet opens. The first text keeps its leading blanks, line
  // break and trailing blank.
  const Case cases[] = {
      {"text and title", "  Masa 42'ye gel\nzarnovel://masa/42 ", "Masaya davet", true,
       "Masaya davet", "Masaya davet"},
      {"blank title: the default and no subject", "Gel", " \t", true, "Paylaş", std::nullopt},
      {"no title", "Gel", std::nullopt, true, "Paylaş", std::nullopt},
      {"blank text", " \n ", "Başlık", false, std::nullopt, std::nullopt},
      {"no text", std::nullopt, "Başlık", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TestPlatform p;
    // A baseline, so any calls made while the platform was set up are not counted.
    const auto calls = p.java().BridgeCalls();
    EXPECT_EQ(ShellPaylas::Ac(c.metin, c.baslik), c.opened);
    const auto started = p.android().StartedActivities();
    // Checked ahead of the branch, so it covers the refused cases as well.
    EXPECT_EQ(p.java().LiveReferences(), 0u);
    if (!c.opened) {
      EXPECT_TRUE(started.empty());
      EXPECT_EQ(p.java().BridgeCalls(), calls) << "Android is not touched";
      // A blank text is refused silently, unlike the missing activity in the next test.
      EXPECT_TRUE(p.console().Captured().empty());
      continue;
    }
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].action, kChooser);
    EXPECT_EQ(started[0].Extra(kTitle), c.title);
    ASSERT_TRUE(started[0].target);
    const auto& shared = *started[0].target;
    EXPECT_EQ(shared.action, kSend);
    EXPECT_EQ(shared.type, "text/plain");
    EXPECT_EQ(shared.Extra(kText), c.metin);
    // With a blank title this extra is absent, while the chooser falls back to "Paylaş".
    EXPECT_EQ(shared.Extra(kSubject), c.subject);
  }
}

TEST(ShellPaylasTest, WithoutAnActivityItSaysSoAndAnswersNo) {
  testkit::TestPlatform p;
  p.android().SetActivityPresent(false);
  // Text and title are both valid, so the refusal can only come from the missing activity.
  EXPECT_FALSE(ShellPaylas::Ac("Gel", "Davet"));
  // Only the fixed beginning is compared; the reason after the colon is left open.
  EXPECT_EQ(p.console().CountContaining("[ShellPaylas] paylaş penceresi açılamadı: "), 1u);
  EXPECT_TRUE(p.android().StartedActivities().empty());
  EXPECT_EQ(p.java().LiveReferences(), 0u);
}

}  // namespace
}  // namespace zarnovel::device
