/*
 * Checks how the world orders scene loads, component callbacks, object destruction, typed
 * characters and frame-driven routines, by running a real engine inside a test platform. Small
 * components append strings to a log owned by the fixture, and the tests compare that log with an
 * exact sequence, so a missing, repeated or misplaced callback shows up. Time passes when a test
 * calls RunFrames or triggers an engine notification itself. What happens between those calls,
 * such as Awake inside AddComponent or the first step of a routine inside Start, therefore counts
 * as immediate.
 */
#include "platform/world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/test_platform.hpp"
#include "zarnovel/engine.hpp"

namespace zarnovel::platform {
namespace {

// Writes to a vector it does not own, so the vector has to live until OnDestroy has run, which can
// be as late as the platform's teardown.
struct Recorder : Component {
  std::vector<std::string>* log;
  std::string name;
  Recorder(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
  void Awake() override { log->push_back(name + ".awake"); }
  void Update() override { log->push_back(name + ".update"); }
  void OnDestroy() override { log->push_back(name + ".destroy"); }
};

struct SelfDestroying : Component {
  void Update() override { gameObject().world().Destroy(gameObject()); }
};

class WorldTest : public ::testing::Test {
 protected:
  std::vector<std::string> log;  // outlives the platform, whose teardown destroys components
  testkit::TestPlatform platform;
  // Refers into the platform's engine, so it must stay declared after platform: members are
  // initialised in declaration order.
  World& world = platform.engine().world;
};

TEST_F(WorldTest, SceneLoadKeepsOnlySurvivingObjectsAndRaisesSceneLoaded) {
  std::vector<std::string> loaded;
  world.sceneLoaded.Add([&](const std::string& n) { loaded.push_back(n); });
  world.RegisterScene(
      "Boot", [&](World& w) { w.CreateObject("BootEntry").AddComponent<Recorder>(&log, "boot"); });
  world.AddStartupHook([&] { log.push_back("hook"); });
  auto& keeper = world.CreateObject("Keeper");
  keeper.DontDestroyOnLoad();
  keeper.AddComponent<Recorder>(&log, "keeper");
  world.Boot("Boot");
  EXPECT_EQ(world.activeSceneName(), "Boot");
  world.LoadScene("Lobby");
  EXPECT_EQ(world.activeSceneName(), "Lobby");
  EXPECT_EQ(world.Find("BootEntry"), nullptr);
  EXPECT_NE(world.Find("Keeper"), nullptr);
  EXPECT_EQ(loaded, (std::vector<std::string>{"Boot", "Lobby"}));
  // Keeper wakes as soon as its component is added, before Boot. The hook then precedes the first
  // scene's builder, and loading Lobby destroys BootEntry. No "keeper.destroy" appears because
  // DontDestroyOnLoad carried that object across both loads. Lobby was never registered, yet its
  // load still clears the old scene and raises sceneLoaded.
  EXPECT_EQ(log, (std::vector<std::string>{"keeper.awake", "hook", "boot.awake", "boot.destroy"}));
}

TEST_F(WorldTest, SceneRequestedDuringAFrameLoadsAtItsEnd) {
  auto& o = world.CreateObject("Loader");
  struct Loads : Component {
    void Update() override { gameObject().world().LoadScene("Next"); }
  };
  o.AddComponent<Loads>();
  // Created after Loader, so its update comes after the scene request. Seeing "other.update"
  // before "other.destroy" shows that the load waited for the rest of the frame.
  world.CreateObject("Other").AddComponent<Recorder>(&log, "other");
  platform.RunFrames(1);
  EXPECT_EQ(world.activeSceneName(), "Next");
  EXPECT_EQ(log, (std::vector<std::string>{"other.awake", "other.update", "other.destroy"}));
}

TEST_F(WorldTest, ObjectDestroyingItselfDuringUpdateIsSafe) {
  world.CreateObject("Gone").AddComponent<SelfDestroying>();
  // Sits behind the object that removes itself, so an update pass that lost its place on removal
  // would skip it. Two frames must give exactly two updates.
  world.CreateObject("Stays").AddComponent<Recorder>(&log, "stays");
  platform.RunFrames(2);
  EXPECT_EQ(world.Find("Gone"), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"stays.awake", "stays.update", "stays.update"}));
}

// What a quitting game does in its Stop: its scene objects go while the world is
// still telling the others that the app quits.
TEST_F(WorldTest, ObjectsDestroyedWhileTheAppQuitsLeaveTheOthersTheirTurn) {
  struct DestroysOnQuit : Component {
    std::vector<GameObject*> victims;
    void OnApplicationQuit() override {
      for (auto* v : victims) gameObject().world().Destroy(*v);
    }
  };
  struct QuitRecorder : Recorder {
    using Recorder::Recorder;
    void OnApplicationQuit() override { log->push_back(name + ".quit"); }
  };
  auto& quitter = world.CreateObject("Quitter").AddComponent<DestroysOnQuit>();
  for (const char* name : {"a", "b", "c"}) quitter.victims.push_back(&world.CreateObject(name));
  world.CreateObject("Last").AddComponent<QuitRecorder>(&log, "last");
  // The quitter goes last in its own list, so a, b and c are already destroyed when its own object
  // follows. Of five objects only Last remains, and it still gets its quit callback.
  quitter.victims.push_back(&quitter.gameObject());
  world.NotifyQuit();
  EXPECT_EQ(log, (std::vector<std::string>{"last.awake", "last.quit"}));
  EXPECT_EQ(world.objectCount(), 1u);
  EXPECT_NE(world.Find("Last"), nullptr);
}

TEST_F(WorldTest, InactiveObjectsGetNoUpdate) {
  auto& o = world.CreateObject("Sleeper");
  o.AddComponent<Recorder>(&log, "s");
  // Deactivated after AddComponent, so Awake has already run and only the update is held back.
  o.SetActive(false);
  platform.RunFrames(1);
  EXPECT_EQ(log, (std::vector<std::string>{"s.awake"}));
}

struct KeyWatcher : Component {
  std::string* seen;
  explicit KeyWatcher(std::string* s) : seen(s) {}
  // Adds one character per frame, so the position in the string is the frame number.
  void Update() override { seen->push_back(zarnovel::engine::KeyTyped('g') ? 'g' : '-'); }
};

TEST_F(WorldTest, ATypedCharacterIsDownDuringTheNextFrameOnly) {
  std::string seen;
  world.CreateObject("keys").AddComponent<KeyWatcher>(&seen);
  // Frame one sees 'g' even though 'x' was typed after it, and frame two sees nothing because the
  // typed characters last one frame. With the keyboard absent the later 'g' is ignored, which
  // gives "g--".
  platform.engine().system.TypeCharacter('g');
  platform.engine().system.TypeCharacter('x');
  platform.RunFrames(2);
  platform.engine().system.keyboardPresent = false;
  platform.engine().system.TypeCharacter('g');
  platform.RunFrames(1);
  EXPECT_EQ(seen, "g--");
}

// Counts before it waits, so the total is one from Start plus one per advance. It never finishes
// by itself, and it holds a reference, so the counter must outlive any further advance.
Routine CountFrames(int& frames) {
  for (;;) {
    ++frames;
    co_await NextFrame();
  }
}

TEST_F(WorldTest, AFrameRunnerIsAdvancedByTheFrameLoopUntilItIsDestroyed) {
  int frames = 0;
  Runner plain;
  int plainFrames = 0;
  plain.Start(CountFrames(plainFrames));
  {
    FrameRunner owned;
    owned.Start(CountFrames(frames));
    EXPECT_EQ(frames, 1);  // the first step runs inside Start
    platform.RunFrames(3);
    EXPECT_EQ(frames, 4);
  }
  platform.RunFrames(2);
  EXPECT_EQ(frames, 4) << "a destroyed runner is no longer advanced";
  EXPECT_EQ(plainFrames, 1) << "a plain runner moves only when its owner ticks it";
}

// One component's callback throws in turn: it is reported as an exception, the
// component after it still gets the callback, and the frames go on.
TEST_F(WorldTest, AThrowingCallbackIsReportedAndTheOthersStillRun) {
  struct Thrower : Component {
    std::string which;
    void Fail(const char* name) {
      // Throws only in the callback chosen by the case; the other callbacks of the same object
      // return normally.
      if (which == name) throw std::runtime_error(std::string(name) + " patladı");
    }
    void Update() override { Fail("update"); }
    void OnApplicationPause(bool) override { Fail("pause"); }
    void OnApplicationFocus(bool) override { Fail("focus"); }
    void OnApplicationQuit() override { Fail("quit"); }
    void OnDestroy() override { Fail("destroy"); }
  };
  struct Witness : Component {
    std::vector<std::string>* log;
    explicit Witness(std::vector<std::string>* l) : log(l) {}
    void Update() override { log->push_back("update"); }
    void OnApplicationPause(bool) override { log->push_back("pause"); }
    void OnApplicationFocus(bool) override { log->push_back("focus"); }
    void OnApplicationQuit() override { log->push_back("quit"); }
  };
  // The string in which has two uses: it selects the callback that throws and is the entry Witness
  // is expected to log.
  struct Case {
    const char* which;
    std::function<void(Engine&, GameObject&)> trigger;
  };
  const Case cases[] = {
      {"update", [](Engine& e, GameObject&) { e.Frame(); }},
      {"pause", [](Engine& e, GameObject&) { e.NotifyPause(true); }},
      {"focus", [](Engine& e, GameObject&) { e.NotifyFocus(false); }},
      {"quit", [](Engine& e, GameObject&) { e.world.NotifyQuit(); }},
      {"destroy", [](Engine& e, GameObject& o) { e.world.Destroy(o); }},
  };
  auto& console = platform.console();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    log.clear();
    console.ClearCaptured();
    auto& object = world.CreateObject("Oyun");
    object.AddComponent<Thrower>().which = c.which;
    // Added after the thrower, so its callback comes later in the same pass and would be lost if
    // the exception escaped.
    world.CreateObject("Tanik").AddComponent<Witness>(&log);
    c.trigger(platform.engine(), object);
    EXPECT_TRUE(console.Contains(LogType::Exception,
                                 std::string("std::runtime_error: ") + c.which + " patladı"));
    // Destroying one object does not call the other, and Witness has no OnDestroy, so there is
    // nothing to look for in that case.
    if (std::string(c.which) != "destroy") {
      EXPECT_NE(std::find(log.begin(), log.end(), c.which), log.end());
    }
    // Leaves only the following frame in the log. In the "update" case the thrower throws again
    // there, and Witness must still log its single update.
    log.clear();
    platform.RunFrames(1);
    EXPECT_EQ(log, std::vector<std::string>{"update"}) << "the next frame runs";
    // Removes both objects before the next case; a leftover Witness would log a second "update"
    // and break the exact comparison.
    world.Clear();
  }
}

// A scene asked for while the start-up hooks run (a game the program links in
// starts there and opens its first scene) loads in the first frame, after the
// first scene, as the engine's own loads do; sceneLoaded comes once for each.
TEST_F(WorldTest, SceneRequestedDuringTheStartUpHooksLoadsInTheFirstFrame) {
  std::vector<std::string> loaded;
  world.sceneLoaded.Add([&](const std::string& n) { loaded.push_back(n); });
  world.RegisterScene("Boot", [&](World& w) { w.CreateObject("BootEntry"); });
  world.AddStartupHook([&] {
    engine::LoadScene("Lobi");
    // The request is only queued and Boot has not loaded yet, so the active name is still empty
    // and the entry is just "hook:".
    log.push_back("hook:" + engine::ActiveSceneName());
  });
  world.Boot("Boot");
  EXPECT_EQ(log, std::vector<std::string>{"hook:"});
  EXPECT_EQ(world.activeSceneName(), "Boot");
  EXPECT_EQ(loaded, std::vector<std::string>{"Boot"});
  platform.RunFrames(1);
  EXPECT_EQ(world.activeSceneName(), "Lobi");
  EXPECT_EQ(world.Find("BootEntry"), nullptr);
  EXPECT_EQ(loaded, (std::vector<std::string>{"Boot", "Lobi"}));
  // Outside the start-up a load outside a frame still happens at once.
  world.LoadScene("Masa");
  EXPECT_EQ(world.activeSceneName(), "Masa");
}

// Start runs it only as far as the wait, so the victim is still intact when the test starts a
// routine on it. The reset happens in the first frame, while the runners are being advanced.
Routine DestroyRunnerLater(std::unique_ptr<FrameRunner>& victim, int& steps) {
  co_await NextFrame();
  ++steps;
  victim.reset();
}

TEST_F(WorldTest, AFrameRunnerMayBeDestroyedByARoutineOfAnotherDuringTheFrame) {
  auto victim = std::make_unique<FrameRunner>();
  int victimFrames = 0;
  FrameRunner killer;
  int steps = 0;
  killer.Start(DestroyRunnerLater(victim, steps));
  victim->Start(CountFrames(victimFrames));
  platform.RunFrames(3);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(victim, nullptr);
  // One count comes from Start, and a second is possible if the victim is advanced before the
  // killer in the first frame. The bound accepts either order but rejects any advance after
  // destruction.
  EXPECT_LE(victimFrames, 2);
}

}  // namespace
}  // namespace zarnovel::platform
