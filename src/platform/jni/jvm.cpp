#include "platform/jni/jvm.hpp"

#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/java.hpp"

namespace zarnovel::platform::jni {
namespace {

std::mutex& StartMutex() {
  static std::mutex mutex;
  return mutex;
}

// Never destroyed: Java threads (the cleaner, listener threads) may still call into the
// bridge while the process's static objects go away.
Jvm*& Instance() {
  static Jvm* jvm = nullptr;
  return jvm;
}

// Detaches a native thread the bridge attached, when the thread ends.
struct Attachment {
  JavaVM* vm = nullptr;
  ~Attachment() {
    if (vm) vm->DetachCurrentThread();
  }
};
thread_local Attachment attachment;

}  // namespace

std::filesystem::path BridgeJar() {
  return ZARNOVEL_BRIDGE_JAR;
}

std::filesystem::path AndroidJar() {
  return ZARNOVEL_ANDROID_JAR;
}

Jvm& Jvm::Start(const JvmOptions& options) {
  std::lock_guard lock(StartMutex());
  if (auto* jvm = Instance()) {
    if (!(jvm->options_ == options))
      throw std::logic_error("the Java VM of this process was started with other options");
    return *jvm;
  }
  std::string classPath = BridgeJar().string();
  for (const auto& entry : options.classPath) classPath += ":" + entry.string();
  std::vector<std::string> texts{"-Djava.class.path=" + classPath};
  // The host owns the process's signals (Ctrl-C ends the host, not the VM alone).
  texts.emplace_back("-Xrs");
  texts.insert(texts.end(), options.options.begin(), options.options.end());
  std::vector<JavaVMOption> vmOptions(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    vmOptions[i].optionString = const_cast<char*>(texts[i].c_str());
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_10;
  args.nOptions = static_cast<jint>(vmOptions.size());
  args.options = vmOptions.data();
  // An option the VM does not know fails the start instead of being dropped quietly.
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  const jint rc = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
  if (rc != JNI_OK)
    throw JavaException("java.lang.InternalError",
                        "the Java VM did not start (JNI error " + std::to_string(rc) + ")");
  Instance() = new Jvm(vm, options);
  return *Instance();
}

Jvm* Jvm::Running() noexcept {
  std::lock_guard lock(StartMutex());
  return Instance();
}

JNIEnv* Jvm::Env() {
  void* env = nullptr;
  const jint rc = vm_->GetEnv(&env, JNI_VERSION_10);
  if (rc == JNI_OK) return static_cast<JNIEnv*>(env);
  if (rc != JNI_EDETACHED)
    throw JavaException("java.lang.InternalError", "no Java environment for this thread");
  // A daemon: a thread of the host must never keep the VM from shutting down.
  if (vm_->AttachCurrentThreadAsDaemon(&env, nullptr) != JNI_OK)
    throw JavaException("java.lang.InternalError", "could not attach this thread to the Java VM");
  attachment.vm = vm_;
  return static_cast<JNIEnv*>(env);
}

LocalFrame::LocalFrame(JNIEnv* env, jint capacity) : env_(env) {
  if (env_->PushLocalFrame(capacity) != JNI_OK) {
    env_->ExceptionClear();
    throw JavaException("java.lang.OutOfMemoryError", "no room for local references");
  }
}

LocalFrame::~LocalFrame() {
  if (open_) env_->PopLocalFrame(nullptr);
}

jobject LocalFrame::Pop(jobject result) noexcept {
  open_ = false;
  return env_->PopLocalFrame(result);
}

}  // namespace zarnovel::platform::jni

#if defined(__SANITIZE_ADDRESS__)
// The JVM keeps allocations of its own until the process ends (it is never destroyed:
// JNI cannot make a second one), some made from interpreted or compiled Java, whose
// frames have no module (the jars' inflaters in libz). None of them is the bridge's,
// and every program that embeds the VM has them, so the suppressions travel with it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjvm.so\nleak:libjli.so\nleak:libjava.so\nleak:libzip.so\nleak:libz.so.1\n";
}
#endif
