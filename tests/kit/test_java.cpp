#include "kit/test_java.hpp"

#include <cstdlib>
#include <string>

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

}  // namespace zarnovel::testkit
