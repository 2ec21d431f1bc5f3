/*
 * Builds a complete engine for one test and steps it by hand. The constructor gathers folders,
 * prefs, web, Java side and messaging into EngineParts, hands them to the Engine and enters an
 * EngineScope. The engine then owns those parts, while java_ and messaging_ keep plain access to
 * them for the test. Both RunUntil forms step through RunFrames, which advances the time before
 * each frame.
 */
#include "kit/test_platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/desktop/curl_web.hpp"
#include "platform/desktop/dl_code_loader.hpp"
#include "platform/java.hpp"
#include "platform/jni/jni_java.hpp"
#include "platform/jni/jvm_android.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"
#include "platform/sim/sim_messaging.hpp"
#include "platform/web.hpp"

namespace zarnovel::testkit {

platform::AppIdentity TestPlatformOptions::DefaultApp() {
  platform::AppIdentity app;
  app.versionName = "1.4.0";
  app.versionCode = 14;
  app.packageId = "com.melvask.zarnovel";
  app.buildGuid = "test-build-guid";
  app.platform = "android";
  app.deviceModel = "Test Device";
  app.osVersion = "Android 14 (test)";
  app.deviceId = "test-device-id";
  app.engineVersion = "zarnovel-test 1";
  return app;
}

TestPlatform::TestPlatform(TestPlatformOptions options) : root_("zv-platform") {
  // Statics left by an earlier test in this process must be gone before any part is built.
  platform::ResetAllStatics();
  platform::EngineParts parts;
  // The clock reads now_ through `this`, so the engine must not outlive this object.
  parts.realClock = [this] { return now_; };
  // A given dataFolder is used as it is, so a second platform over the same folder finds the files
  // the first one left.
  parts.folders.persistentData =
      options.dataFolder.empty() ? root_.path() / "data" : options.dataFolder;
  parts.folders.temporaryCache = root_.path() / "cache";
  parts.folders.streamingAssets = root_.path() / "app" / "streaming";
  parts.folders.resources = root_.path() / "app" / "resources";
  for (const auto* f : {&parts.folders.persistentData, &parts.folders.temporaryCache,
                        &parts.folders.streamingAssets, &parts.folders.resources})
    std::filesystem::create_directories(*f);
  parts.app = options.app;
  if (options.filePrefs)
    parts.prefs =
        std::make_unique<platform::FilePrefs>(parts.folders.persistentData / "prefs.json");
  else
    parts.prefs = std::make_unique<platform::MemoryPrefs>();
  parts.web = platform::MakeCurlWebClient();
  parts.codeLoader = platform::MakeDlCodeLoader();
  // Like a phone, only an Android app has Android's classes to call.
  const bool android = parts.app.platform == "android";
  platform::sim::AndroidSetup setup;
  setup.app = parts.app;
  // The JVM choice counts only for an Android app; other platforms get the simulation, without
  // Android installed.
  if (android && options.java == JavaSide::kJvm) {
    auto jvm = std::make_unique<platform::jni::JniJavaVm>(TestJvmOptions());
    jvmAndroid_ = std::make_unique<platform::jni::JvmAndroid>(setup, TestJvmOptions());
    // TestJava refers to the JVM object itself, which stays at its address when the owning pointer
    // moves into the parts.
    java_ = std::make_unique<TestJava>(*jvm, jvmAndroid_.get());
    parts.java = std::move(jvm);
  } else {
    auto sim = std::make_unique<platform::sim::SimJavaVm>();
    if (android) sim->InstallAndroid(setup);
    java_ = std::make_unique<TestJava>(*sim);
    parts.java = std::move(sim);
  }
  if (android) {
    auto messaging = std::make_unique<platform::sim::SimMessaging>();
    messaging_ = messaging.get();
    parts.messaging = std::move(messaging);
  }
  parts.auth = options.auth;
  if (options.echoConsole) parts.consoleOutput = platform::StderrOutput();
  engine_ = std::make_unique<platform::Engine>(std::move(parts));
  // The destructor prints these captured lines when the test has failed.
  engine_->console.SetCapture(true);
  scope_ = std::make_unique<platform::EngineScope>(*engine_);
}

TestPlatform::~TestPlatform() {
  // A failed test shows what the shell said meanwhile; most checks only say
  // that a line was missing.
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "--- captured console ---\n");
    for (const auto& line : engine_->console.Captured())
      std::fprintf(stderr, "[%s] %s\n", std::string(platform::LogTypeName(line.type)).c_str(),
                   line.message.c_str());
    std::fprintf(stderr, "--- end of captured console ---\n");
  }
  // The world is emptied while the engine and its scope still exist, so whatever its objects do on
  // their way out still finds them.
  engine_->world.Clear();
  platform::ResetAllStatics();
  scope_.reset();
  engine_.reset();
  // This goes only after the engine, which owns the JVM bridge. From here on java_ must not be
  // used, since what it points to is gone.
  jvmAndroid_.reset();
  // The engine's services finish their threads as it goes, and what those
  // threads posted to the shell's main-thread queue would otherwise outlive the
  // test: at exit it would be destroyed after a game module it points into is
  // closed.
  platform::ResetAllStatics();
}

platform::sim::AndroidControl& TestPlatform::android() {
  if (!java_->android()) throw std::logic_error("no Android on a non-Android test platform");
  return *java_->android();
}

platform::sim::SimMessaging& TestPlatform::messaging() {
  if (!messaging_) throw std::logic_error("no messaging on a non-Android test platform");
  return *messaging_;
}

void TestPlatform::RunFrames(int count, double dt) {
  for (int i = 0; i < count; ++i) {
    Advance(dt);
    engine_->Frame();
  }
}

// Checks `done` before each frame and once more after the last: maxFrames 3 means at most three
// frames and four checks, and 0 means a single check.
bool TestPlatform::RunUntil(const std::function<bool()>& done, int maxFrames, double dt) {
  for (int i = 0; i < maxFrames; ++i) {
    if (done()) return true;
    RunFrames(1, dt);
  }
  return done();
}

// For work that finishes on other threads in real time. Each round sleeps at least 2 ms and
// advances 0.002 s, so one second gives at most about 500 frames. `done` is checked before the
// deadline, so a condition that already holds succeeds even with a zero timeout.
bool TestPlatform::RunUntilRealtime(const std::function<bool()>& done, double timeoutSeconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    RunFrames(1, 0.002);
  }
  return true;
}

}  // namespace zarnovel::testkit
