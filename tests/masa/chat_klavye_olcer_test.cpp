/*
 * Tests the keyboard height that ChatKlavyeOlcer reports in pixels of the engine's screen. The
 * table tests describe a phone, install it on a fresh TestPlatform and call YukseklikPx, which
 * answers from Android's window or from the engine's own keyboard area. Besides the height, the
 * tests watch live Java references, bridge calls and warnings, since the measurer keeps prepared
 * handles between calls and stops asking Android after a failure. ResetAllStatics, which a new
 * TestPlatform runs, clears that kept state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/test_platform.hpp"
#include "platform/java.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"
#include "zarnovel/chat_keyboard.hpp"

namespace zarnovel::masa {
namespace {

using platform::sim::WindowState;

constexpr const char* kWarning =
    "[ChatKlavyeOlcer] Android klavye ölçümü kapatıldı, area kullanılacak: ";
// decor, content (or a second reference to decor) and the reused Rect.
constexpr std::size_t kPreparedReferences = 3;

// A phone: the API level, its window, and what the engine reports.
struct Phone {
  // The cases fill these fields by position, so their order matters: {34, Keyboard(900), 1200,
  // true, 77} sets an engine area of 77. Fields left out keep the defaults, among them an engine
  // area of 0.
  int sdk = 34;
  WindowState window;
  int screenHeight = 1200;
  bool engineKeyboard = true;
  float engineArea = 0;
};

// Needs a platform whose app is an Android one, since android() throws on any other.
void Install(testkit::TestPlatform& tp, const Phone& phone) {
  tp.android().SetSdkInt(phone.sdk);
  tp.android().SetWindow(phone.window);
  auto& system = tp.engine().system;
  system.screen.height = phone.screenHeight;
  system.onScreenKeyboard = {phone.engineKeyboard, phone.engineArea};
}

// Works on a copy, so a window prepared for another purpose can be passed in and gains a keyboard.
// The keyboard counts as visible even at height 0.
WindowState Keyboard(int height, WindowState w = {}) {
  w.imeVisible = true;
  w.imeHeight = height;
  return w;
}

// A 120 px gap under the visible frame, as a navigation bar leaves it.
WindowState NavigationBar(WindowState w = {}) {
  w.visibleFrameBottom = w.decorHeight - 120;
  return w;
}

// Counts each line with the measurer's tag, not just the known warning, so an unexpected message
// also fails a test that wants none.
std::size_t Warnings(testkit::TestPlatform& tp) {
  return tp.console().CountContaining("[ChatKlavyeOlcer]");
}

TEST(ChatKlavyeOlcer, MeasuresTheKeyboardsCoverInEngineScreenPixels) {
  WindowState shorterContent;  // the content view ends 100 px above the decor view's bottom
  shorterContent.contentTop = 100;
  shorterContent.contentBottom = 2300;
  WindowState noContent = shorterContent;
  noContent.hasContentView = false;
  WindowState hidden;
  hidden.contentVisible = false;
  WindowState noInsets;
  noInsets.hasRootInsets = false;
  WindowState aboveTheKeyboard;  // the content ends where the keyboard starts
  // The keyboard's top is at 2400 - 900 = 1500, exactly where this content ends, so nothing is
  // covered.
  aboveTheKeyboard.contentBottom = 1500;
  WindowState emptyFrame;
  emptyFrame.visibleFrameBottom = 0;

  struct Case {
    const char* name;
    Phone phone;
    float expected;
  };
  // The cover is the part of the content below the keyboard's top, scaled by screen height over
  // content height: 900 * 1200 / 2400 = 450. When Android shows no cover, the engine's area
  // answers, so a row expecting 0 also leaves that area at 0 or switches off the engine's keyboard
  // support. On API 29 a gap under the visible frame counts as a keyboard only from a share of the
  // height: 15 % of 2400 is 360, so 120 is ignored.
  const std::vector<Case> cases = {
      {"API 30, no keyboard, a navigation bar", {30, NavigationBar()}, 0},
      {"API 30, no keyboard: the engine's area", {30, NavigationBar(), 1200, true, 310}, 310},
      {"900 of 2400 px with a screen of 1200", {34, Keyboard(900)}, 450},
      {"the Android figure wins over the engine's area", {34, Keyboard(900), 1200, true, 77}, 450},
      {"API 29: a 120 px gap is below 15 % of 2400", {29, NavigationBar()}, 0},
      {"API 29: the visible frame shows the keyboard", {29, Keyboard(900)}, 450},
      {"API 29: an empty visible frame", {29, emptyFrame, 1200, true, 0}, 0},
      {"no root insets: the visible frame", {34, Keyboard(900, noInsets)}, 450},
      // 1200 / 2200 * (2300 - 1500)
      {"content above the decor's bottom",
       {34, Keyboard(900, shorterContent)},
       1200.0f / 2200 * 800},
      {"no content view: the decor view", {34, Keyboard(900, noContent)}, 450},
      {"content not visible", {34, Keyboard(900, hidden)}, 0},
      {"content not visible: the engine's area", {34, Keyboard(900, hidden), 1200, true, 205}, 205},
      {"keyboard below the content", {34, Keyboard(900, aboveTheKeyboard)}, 0},
      {"an area without on-screen keyboard support", {34, {}, 1200, false, 310}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform for each case resets the statics, so no handles or failure state carry over
    // from the row before.
    testkit::TestPlatform tp;
    Install(tp, c.phone);
    // Twice: the second call runs on the handles the first one prepared.
    for (int call = 0; call < 2; ++call) {
      EXPECT_FLOAT_EQ(ChatKlavyeOlcer::YukseklikPx(), c.expected);
      // The count is the same after both calls: temporary references are released, and the second
      // call prepares nothing again.
      EXPECT_EQ(tp.java().LiveReferences(), kPreparedReferences);
    }
    // Falling back to the engine's area because no keyboard covers the content is normal and must
    // not be logged as a failure.
    EXPECT_EQ(Warnings(tp), 0u);
  }
}

TEST(ChatKlavyeOlcer, FollowsTheKeyboardAndHoldsNoMoreReferencesThanItPrepared) {
  testkit::TestPlatform tp;
  Install(tp, {34, NavigationBar()});
  EXPECT_EQ(ChatKlavyeOlcer::YukseklikPx(), 0);
  const std::size_t prepared = tp.java().LiveReferences();
  EXPECT_EQ(prepared, kPreparedReferences);
  // The factor 0.5 is 1200 / 2400. The step to 0 checks that the 120 px navigation bar is not
  // taken for a keyboard, and the return to 900 that the measurer still follows the window
  // afterwards.
  for (int height : {900, 600, 0, 900}) {
    tp.android().SetWindow(Keyboard(height, NavigationBar()));
    EXPECT_FLOAT_EQ(ChatKlavyeOlcer::YukseklikPx(), height * 0.5f) << height;
    EXPECT_EQ(tp.java().LiveReferences(), prepared);
  }
  // What the measurer keeps lives until its state is reset.
  platform::ResetAllStatics();
  EXPECT_EQ(tp.java().LiveReferences(), 0u);
}

TEST(ChatKlavyeOlcer, AfterOneJavaFailureOnlyTheEnginesAreaAnswers) {
  struct Case {
    std::string method;  // the window call that fails; empty: `inject` breaks Android
    WindowState window;  // a keyboard over it, or none, so that the failing call is made
    std::string message;
    std::function<void(testkit::TestPlatform&)> inject = {};
  };
  const std::string kirik = "java.lang.IllegalStateException: kırık";
  // Each row breaks one step of the measurement. The row for getWindowVisibleDisplayFrame has no
  // keyboard because that call is made only when the insets show none.
  const std::vector<Case> cases = {
      {"getWindow", Keyboard(900), kirik},
      {"getDecorView", Keyboard(900), kirik},
      {"findViewById", Keyboard(900), kirik},
      {"<init>", Keyboard(900), kirik},  // new Rect
      {"ime", Keyboard(900), kirik},
      {"getGlobalVisibleRect", Keyboard(900), kirik},
      {"getRootWindowInsets", Keyboard(900), kirik},
      {"isVisible", Keyboard(900), kirik},
      {"getInsets", Keyboard(900), kirik},
      {"getHeight", Keyboard(900), kirik},
      {"getWindowVisibleDisplayFrame", {}, kirik},
      {"", Keyboard(900), "java.lang.NullPointerException",
       [](testkit::TestPlatform& tp) { tp.android().SetActivityPresent(false); }},
      {"", Keyboard(900), "java.lang.ClassNotFoundException: android.os.Build$VERSION",
       [](testkit::TestPlatform& tp) { tp.java().RemoveClass("android.os.Build$VERSION"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " / " + c.message);
    testkit::TestPlatform tp;
    // The engine's area of 320 differs from the 450 that a 900 px keyboard would measure, so the
    // result tells which source answered.
    Install(tp, {34, c.window, 1200, true, 320});
    if (c.inject)
      c.inject(tp);
    else
      tp.android().FailWindowCall(
          c.method, platform::JavaException("java.lang.IllegalStateException", "kırık"));
    EXPECT_FLOAT_EQ(ChatKlavyeOlcer::YukseklikPx(), 320);
    EXPECT_TRUE(tp.console().Contains(platform::LogType::Warning, kWarning + c.message));
    // An upper bound and not an exact count, because the failure may strike before all three
    // handles are prepared.
    EXPECT_LE(tp.java().LiveReferences(), kPreparedReferences);

    // A keyboard Android would report now: it is not asked. The engine's area
    // answers, and follows the engine.
    if (!c.method.empty()) tp.android().FailWindowCall(c.method, std::nullopt);
    // With the activity back and the injected call failure lifted, a new attempt could measure 450
    // in the rows that removed no class; still getting 320 shows that the measurer does not try
    // again.
    tp.android().SetActivityPresent(true);
    tp.android().SetWindow(Keyboard(900));
    // Taken after the repairs, so that only what YukseklikPx does itself can change the counts.
    const auto calls = tp.java().BridgeCalls();
    const auto references = tp.java().LiveReferences();
    EXPECT_FLOAT_EQ(ChatKlavyeOlcer::YukseklikPx(), 320);
    tp.engine().system.onScreenKeyboard.areaHeight = 0;
    EXPECT_EQ(ChatKlavyeOlcer::YukseklikPx(), 0);
    EXPECT_EQ(tp.java().BridgeCalls(), calls);
    EXPECT_EQ(tp.java().LiveReferences(), references);
    // Three calls have been made by now, but the failure is reported just once.
    EXPECT_EQ(Warnings(tp), 1u);
  }
}

TEST(ChatKlavyeOlcer, OffAndroidOnlyTheEnginesAreaAnswersAndNothingFails) {
  testkit::TestPlatformOptions ios;
  ios.app.platform = "ios";
  testkit::TestPlatform tp(ios);
  tp.engine().system.onScreenKeyboard = {true, 260};
  // The simulated Java side exists on this platform too, without Android's classes, so an
  // unchanged count proves that the measurer never tried to call it.
  const auto calls = tp.java().BridgeCalls();
  EXPECT_FLOAT_EQ(ChatKlavyeOlcer::YukseklikPx(), 260);
  EXPECT_EQ(tp.java().BridgeCalls(), calls);
  EXPECT_EQ(Warnings(tp), 0u);
}

}  // namespace
}  // namespace zarnovel::masa
