#pragma once
// Which Java side a test talks to: the C++ simulation of Android, or the real JVM
// running the Android side written in Java. The Java-facing tests run once over each
// (CTest passes ZV_JAVA=jvm for the JVM run); a test that needs one side asks for it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/java.hpp"
#include "platform/jni/jvm.hpp"

namespace zarnovel::platform::sim {
class AndroidControl;
class SimJavaVm;
class SimClass;
}  // namespace zarnovel::platform::sim
namespace zarnovel::platform::jni {
class JniJavaVm;
class JvmAndroid;
}  // namespace zarnovel::platform::jni

namespace zarnovel::testkit {

enum class JavaSide { kSim, kJvm };

// The side of this run: the JVM when ZV_JAVA is "jvm", else the simulation.
JavaSide DefaultJavaSide();
std::string_view JavaSideName(JavaSide side);

// The options of the process's one JVM in tests: the Android side and the test kit's
// Java fixtures on the class path.
const platform::jni::JvmOptions& TestJvmOptions();

// The Java side of a test platform, whichever it is: what tests read and wait for.
class TestJava {
 public:
  explicit TestJava(platform::sim::SimJavaVm& sim) : sim_(&sim) {}
  TestJava(platform::jni::JniJavaVm& jvm, platform::jni::JvmAndroid* android)
      : jvm_(&jvm), jvmAndroid_(android) {}

  JavaSide side() const noexcept { return jvm_ ? JavaSide::kJvm : JavaSide::kSim; }
  bool available() const noexcept { return true; }
  // References the C++ side holds now (classes, objects, proxies).
  std::size_t LiveReferences() const;
  std::uint64_t BridgeCalls() const;
  // Waits until the Java thread (Android's UI thread) is idle; false on time-out.
  bool WaitJavaThreadIdle(double timeoutSeconds = 10);
  std::vector<std::string> TakeUncaught();
  // The Android installed on this side, or nullptr.
  platform::sim::AndroidControl* android();
  // The bridge itself, as the engine holds it.
  const platform::JavaVm& vm() const;
  platform::JavaClass FindClass(std::string_view name) const { return vm().FindClass(name); }
  platform::JavaObject NewProxy(std::string_view interfaceName,
                                platform::JavaProxyHandler handler) const {
    return vm().NewProxy(interfaceName, std::move(handler));
  }
  platform::JavaObject CurrentActivity() const { return vm().CurrentActivity(); }

  // The simulation's class registry, for tests that define or remove classes of their
  // own; on the JVM these throw std::logic_error (a JVM's classes are what its jars hold).
  platform::sim::SimJavaVm& sim();
  operator platform::sim::SimJavaVm&() { return sim(); }
  platform::sim::SimClass DefineClass(std::string_view name);
  void RemoveClass(std::string_view name);
  bool HasClass(std::string_view name);

 private:
  platform::sim::SimJavaVm* sim_ = nullptr;
  platform::jni::JniJavaVm* jvm_ = nullptr;
  platform::jni::JvmAndroid* jvmAndroid_ = nullptr;
};

}  // namespace zarnovel::testkit
