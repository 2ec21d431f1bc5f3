#include "kit/test_java.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/jni/jni_java.hpp"
#include "platform/jni/jvm_android.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"

namespace zarnovel::testkit {

JavaSide DefaultJavaSide() {
  const char* side = std::getenv("ZV_JAVA");
  return side && std::string_view(side) == "jvm" ? JavaSide::kJvm : JavaSide::kSim;
}

std::string_view JavaSideName(JavaSide side) {
  return side == JavaSide::kJvm ? "jvm" : "sim";
}

const platform::jni::JvmOptions& TestJvmOptions() {
  static const platform::jni::JvmOptions options{
      {platform::jni::AndroidJar(), ZARNOVEL_TESTKIT_JAR}, {"-Xss1m", "-XX:+UseSerialGC"}};
  return options;
}

std::size_t TestJava::LiveReferences() const {
  if (!jvm_) return sim_->LiveReferences();
  // The JVM lets go of a proxy's handler on its cleaner thread, some time after
  // the collection that found the proxy unreachable; on a loaded machine that can
  // come after a collection or two. A count is taken once it holds still over
  // several readings spread out in time (or reaches nothing).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t count = jvm_->LiveReferencesAfterCollection();
  for (int same = 0; count > 0 && same < 3 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t again = jvm_->LiveReferencesAfterCollection();
    same = again == count ? same + 1 : 0;
    count = again;
  }
  return count;
}

std::uint64_t TestJava::BridgeCalls() const {
  return jvm_ ? jvm_->BridgeCalls() : sim_->BridgeCalls();
}

bool TestJava::WaitJavaThreadIdle(double timeoutSeconds) {
  if (!jvm_) return sim_->WaitJavaThreadIdle(timeoutSeconds);
  return !jvmAndroid_ || jvmAndroid_->WaitJavaThreadIdle(timeoutSeconds);
}

std::vector<std::string> TestJava::TakeUncaught() {
  if (!jvm_) return sim_->TakeUncaught();
  return jvmAndroid_ ? jvmAndroid_->TakeUncaught() : std::vector<std::string>{};
}

platform::sim::AndroidControl* TestJava::android() {
  if (jvm_) return jvmAndroid_;
  return sim_->android();
}

const platform::JavaVm& TestJava::vm() const {
  if (jvm_) return *jvm_;
  return *sim_;
}

platform::sim::SimJavaVm& TestJava::sim() {
  if (!sim_)
    throw std::logic_error("this test runs on the JVM: it has no simulated class registry");
  return *sim_;
}

platform::sim::SimClass TestJava::DefineClass(std::string_view name) {
  return sim().DefineClass(name);
}

void TestJava::RemoveClass(std::string_view name) {
  sim().RemoveClass(name);
}

bool TestJava::HasClass(std::string_view name) {
  return sim().HasClass(name);
}

}  // namespace zarnovel::testkit
