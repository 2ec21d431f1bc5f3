#pragma once
// The Java bridge over JNI against the process's JVM (jvm.hpp): the code path a phone
// runs. Members are found by name; the signature a call means is chosen once from the
// kinds of its arguments (through reflection) and cached per class. Strings cross as
// UTF-16. Every reference handed to the C++ side is one global reference, counted so
// tests can prove none is left. Java exceptions come back as JavaException with the
// throwable's class and message; a C++ exception in a proxy handler reaches the Java
// caller as a Java exception and never unwinds through the VM.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/java.hpp"
#include "platform/jni/jvm.hpp"

namespace zarnovel::platform::jni {

class JniBackend;

class JniJavaVm final : public JavaVm {
 public:
  // A bridge on the process's VM, starting it with `options` when it is not running.
  explicit JniJavaVm(const JvmOptions& options = {});
  ~JniJavaVm() override;

  // Global references the C++ side holds now (classes, objects, proxies).
  std::size_t LiveReferences() const;
  // The same once the JVM has collected what Java no longer reaches: a proxy's handler
  // (and what it holds) lives until Java's last reference to the proxy is collected.
  // Collects until the count holds still, for at most `timeoutSeconds`.
  std::size_t LiveReferencesAfterCollection(double timeoutSeconds = 2) const;
  // Operations the C++ side made across the bridge so far (lookups, calls, field accesses).
  std::uint64_t BridgeCalls() const;

 private:
  explicit JniJavaVm(std::shared_ptr<JniBackend> backend);
  std::shared_ptr<JniBackend> jni_;
};

}  // namespace zarnovel::platform::jni
