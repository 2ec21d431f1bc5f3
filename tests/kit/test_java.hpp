#pragma once
// Which Java side a test talks to: the C++ simulation of Android, or the real JVM
// running the Android side written in Java. The Java-facing tests run once over each
// (CTest passes ZV_JAVA=jvm for the JVM run); a test that needs one side asks for it.

#include <string_view>

#include "platform/jni/jvm.hpp"

namespace zarnovel::testkit {

enum class JavaSide { kSim, kJvm };

// The side of this run: the JVM when ZV_JAVA is "jvm", else the simulation.
JavaSide DefaultJavaSide();
std::string_view JavaSideName(JavaSide side);

// The options of the process's one JVM in tests: the Android side and the test kit's
// Java fixtures on the class path.
const platform::jni::JvmOptions& TestJvmOptions();

}  // namespace zarnovel::testkit
