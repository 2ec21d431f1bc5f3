// Haptics through the app's own Java class on the simulated Android: one
// initialisation, answers asked once and kept, failures kept from the game.

#include "device/shell_haptics.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kit/test_platform.hpp"
#include "platform/java.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_haptics.hpp"
#include "platform/sim/sim_java.hpp"
#include "services/shell_services.hpp"
#include "zarnovel/shell_info.hpp"

namespace zarnovel::haptics {
namespace {

using platform::JavaException;

// `platform` is declared before `haptics`, so it is built first and destroyed last. TearDown runs
// while both still exist: zero live references there means ShellHaptics keeps none between calls,
// not merely that its destructor releases them.
class ShellHapticsTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(platform.java().LiveReferences(), 0u); }
  platform::sim::HapticsControl& phone() { return platform.android().Haptics(); }
  // Sums the simulator's counters for the five methods named here. A call to a bridge method
  // outside this list would go uncounted, so the list has to grow with the bridge.
  int JavaCalls() {
    int n = 0;
    for (const char* m : {"init", "hasVibrator", "hasAmplitudeControl", "play", "cancel"})
      n += phone().Calls(m);
    return n;
  }

  testkit::TestPlatform platform;
  ShellHaptics haptics;
};

TEST_F(ShellHapticsTest, APhoneThatVibratesPlaysPatternsUnchanged) {
  const std::string pattern = R"({"pattern":[0,40,60,40],"amplitudes":[0,180,0,255]})";
  haptics.Play(pattern);
  haptics.Play("");
  haptics.Cancel();
  EXPECT_TRUE(haptics.IsSupported());
  EXPECT_TRUE(haptics.HasAmplitudeControl());
  EXPECT_TRUE(phone().InitialisedWithActivity());
  EXPECT_EQ(phone().Patterns(), std::vector<std::string>{pattern}) << "the empty one made no call";
  EXPECT_EQ(phone().Calls("cancel"), 1);
  // Asked once, then remembered.
  EXPECT_EQ(phone().Calls("init"), 1);
  EXPECT_EQ(phone().Calls("hasVibrator"), 1);
  EXPECT_EQ(phone().Calls("hasAmplitudeControl"), 1);
}

TEST_F(ShellHapticsTest, WithoutAVibratorNothingIsCalledAndTheCapabilityIsNotReported) {
  // Amplitude control stays on, so the "no" expected from HasAmplitudeControl() can only come from
  // the missing vibrator, and the phone is not even asked about it.
  phone().SetVibrator({.hasVibrator = false, .amplitudeControl = true});
  ShellServiceParts parts;
  parts.haptics = std::make_unique<ShellHaptics>();
  ShellServices services(std::move(parts));
  EXPECT_FALSE(services.Has(ShellCapability::Haptics));
  auto& h = *services.Haptics();
  h.Play("{}");
  h.Cancel();
  EXPECT_FALSE(h.HasAmplitudeControl());
  EXPECT_EQ(phone().Calls("play"), 0);
  EXPECT_EQ(phone().Calls("cancel"), 0);
  EXPECT_EQ(phone().Calls("hasAmplitudeControl"), 0);
  EXPECT_EQ(phone().Calls("hasVibrator"), 1);
}

TEST_F(ShellHapticsTest, FailuresBecomeWarningsAndNoes) {
  struct Case {
    const char* method;
    const char* warning;
    bool supported;
    bool amplitude;
    int hasVibratorCalls;
  };
  // Failures stop at different depths. A failing init leaves hasVibrator unasked (0 calls) and
  // both answers false; a failing hasAmplitudeControl costs only that answer; failing play or
  // cancel changes neither.
  const Case cases[] = {
      {"init", "[Haptics] init: java.lang.RuntimeException: kapalı", false, false, 0},
      {"hasVibrator", "[Haptics] hasVibrator: java.lang.RuntimeException: kapalı", false, false, 1},
      {"hasAmplitudeControl", "[Haptics] hasAmplitudeControl: java.lang.RuntimeException: kapalı",
       true, false, 1},
      {"play", "[Haptics] play: java.lang.RuntimeException: kapalı", true, true, 1},
      {"cancel", "[Haptics] cancel: java.lang.RuntimeException: kapalı", true, true, 1},
  };
  // Each case needs its own platform and ShellHaptics: answers are kept by the object, so a shared
  // one would carry the first failure into the later cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    testkit::TestPlatform p;
    auto& sim = p.android().Haptics();
    sim.Fail(c.method, JavaException("java.lang.RuntimeException", "kapalı"));
    ShellHaptics h;
    h.Play("{\"p\":1}");
    h.Cancel();
    EXPECT_EQ(h.IsSupported(), c.supported);
    EXPECT_EQ(h.HasAmplitudeControl(), c.amplitude);
    // Play, Cancel and both queries have run by now, so exactly one warning means that a failed
    // init is not reported again by each later call.
    EXPECT_EQ(p.console().CountContaining(c.warning), 1u);
    EXPECT_EQ(sim.Calls("hasVibrator"), c.hasVibratorCalls);
    // A failed answer is kept: the phone is not asked again.
    sim.Fail(c.method, std::nullopt);
    EXPECT_EQ(h.IsSupported(), c.supported);
    EXPECT_EQ(sim.Calls("init"), 1);
    EXPECT_EQ(p.java().LiveReferences(), 0u);
  }
}

TEST_F(ShellHapticsTest, WithoutTheAppsClassTheFeatureIsOff) {
  // The fixture has already built `haptics`, so the class is missing only from here on. The
  // warning therefore shows that the lookup happens on use, not in the constructor.
  platform.java().RemoveClass(ShellHaptics::BridgeClass);
  haptics.Play("{}");
  EXPECT_FALSE(haptics.IsSupported());
  EXPECT_TRUE(platform.console().Contains("[Haptics] init: java.lang.ClassNotFoundException: " +
                                          std::string(ShellHaptics::BridgeClass)));
  EXPECT_EQ(JavaCalls(), 0);
}

}  // namespace
}  // namespace zarnovel::haptics
