#pragma once
// A whole engine for one test: manual clock, temp folders, captured console,
// in-memory or file preferences, the simulated Android side and the real web layer.
// When the test has failed, the captured console is printed as the platform goes.

#include <functional>
#include <memory>

#include "kit/temp_dir.hpp"
#include "kit/test_java.hpp"
#include "platform/engine.hpp"

namespace zarnovel::platform::sim {
class SimMessaging;
}  // namespace zarnovel::platform::sim

namespace zarnovel::testkit {

struct TestPlatformOptions {
  bool filePrefs = false;    // preferences in a file under the data folder instead of memory
  bool echoConsole = false;  // also print console lines (debugging a test)
  // The persistent data folder to use instead of a fresh one (kept after the test);
  // lets several processes work on one store in turn.
  std::filesystem::path dataFolder = {};
  platform::AppIdentity app = DefaultApp();
  // The identity service; empty: none (the dependency check reports it missing).
  std::function<std::unique_ptr<platform::AuthBackend>(platform::Engine&)> auth = {};
  // The Java side of an Android app (other platforms always get the empty simulation).
  JavaSide java = DefaultJavaSide();
  static platform::AppIdentity DefaultApp();
};

class TestPlatform {
 public:
  explicit TestPlatform(TestPlatformOptions options = {});
  ~TestPlatform();
  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  platform::Engine& engine() { return *engine_; }
  platform::Console& console() { return engine_->console; }
  platform::Prefs& prefs() { return engine_->prefs(); }
  const platform::Folders& folders() const { return engine_->folders; }
  const std::filesystem::path& root() const { return root_.path(); }
  // The Java side and the Android installed on it (Android apps only).
  TestJava& java() { return *java_; }
  platform::sim::AndroidControl& android();
  // The messaging service with its fault switches (Android apps only).
  platform::sim::SimMessaging& messaging();

  // The manual clock: real time moves only when a test advances it.
  double now() const { return now_; }
  void Advance(double seconds) { now_ += seconds; }

  // Runs frames of `dt` seconds each.
  void RunFrames(int count, double dt = 1.0 / 60.0);
  // Runs frames until `done` holds; false when `maxFrames` ran out first.
  bool RunUntil(const std::function<bool()>& done, int maxFrames = 10000, double dt = 1.0 / 60.0);
  // Runs frames paced in real time until `done` holds or `timeoutSeconds` of wall time pass
  // (for work that waits on other threads: the network, workers). The manual clock follows.
  // The default bound is generous: sanitizer builds on a busy two-core machine are slow,
  // and a wait that holds early costs nothing.
  bool RunUntilRealtime(const std::function<bool()>& done, double timeoutSeconds = 60);

 private:
  TempDir root_;
  double now_ = 1000.0;
  std::unique_ptr<platform::Engine> engine_;
  std::unique_ptr<platform::EngineScope> scope_;
  std::unique_ptr<platform::jni::JvmAndroid> jvmAndroid_;  // the JVM's device control
  std::unique_ptr<TestJava> java_;                         // over the engine's bridge
  platform::sim::SimMessaging* messaging_ = nullptr;       // owned by the engine
};

}  // namespace zarnovel::testkit
