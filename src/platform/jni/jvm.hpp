#pragma once
// The process's Java virtual machine. JNI allows one per process, made once and never
// made again after it is destroyed, so it is started on first use and lives until the
// process exits; every bridge of the process shares it.
//
// Threads: the thread that starts the VM is attached by JNI itself; any other native
// thread is attached the first time it asks for its environment and detached when it
// ends. Java threads (listener callbacks) are attached already.

#include <jni.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zarnovel::platform::jni {

struct JvmOptions {
  // Jars and class folders; the bridge's own jar comes first whatever is given here.
  std::vector<std::filesystem::path> classPath;
  // Further options as the java launcher takes them ("-Xmx64m", "-Dkey=value").
  std::vector<std::string> options;
  bool operator==(const JvmOptions&) const = default;
};

// The bridge's own classes, always on the VM's class path.
std::filesystem::path BridgeJar();
// The Android side as this build made it: the framework classes the shell calls and the
// app's own bridge classes, as Java stand-ins of the same names and signatures.
std::filesystem::path AndroidJar();

class Jvm {
 public:
  // The VM, started with `options` on the first call. A later call with other options
  // throws std::logic_error: the VM cannot be made again with them.
  static Jvm& Start(const JvmOptions& options = {});
  // The VM when it was started, else nullptr.
  static Jvm* Running() noexcept;

  // The calling thread's environment, attaching a native thread on first use.
  JNIEnv* Env();
  const JvmOptions& options() const noexcept { return options_; }

  Jvm(const Jvm&) = delete;
  Jvm& operator=(const Jvm&) = delete;

 private:
  Jvm(JavaVM* vm, JvmOptions options) : vm_(vm), options_(std::move(options)) {}
  JavaVM* vm_;
  JvmOptions options_;
};

// Keeps the local references one bridge operation makes and deletes them all when it
// ends, on every path (a native thread that stays attached would otherwise pile them up).
class LocalFrame {
 public:
  explicit LocalFrame(JNIEnv* env, jint capacity = 16);
  ~LocalFrame();
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;
  // Ends the frame now, keeping `result` as a local reference of the frame outside.
  jobject Pop(jobject result) noexcept;

 private:
  JNIEnv* env_;
  bool open_ = true;
};

}  // namespace zarnovel::platform::jni
