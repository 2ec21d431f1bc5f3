/*
 * Runs Java classes and objects for C++ over JNI, and C++ handlers for Java. A call finds the
 * class behind its reference with ClassOf, picks the member with Resolve, converts the arguments
 * with ToJni, and turns the result or the pending exception back into C++ with Done or FromJni. In
 * the other direction the VM enters through InvokeProxy, which finds the handler by its handle in
 * a process-wide table and runs it through Dispatch. Classes and member lookups are cached under
 * one mutex, which is not held while Java code runs.
 */
#include "platform/jni/jni_java.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/utf8.hpp"

namespace zarnovel::platform::jni {
namespace {

using Ref = JavaBackend::Ref;

// A Ref is the JNI global reference itself stored as an integer, so turning it back is a cast with
// no lookup. Track does the opposite cast. Ref 0 becomes a null jobject.
jobject Obj(Ref ref) noexcept {
  return reinterpret_cast<jobject>(static_cast<std::uintptr_t>(ref));
}

// The classes and members the bridge itself uses on every call, looked up once per
// process. Their global references are the process's, like the VM.
struct Ids {
  // Member IDs stay valid only while their class is loaded, and these global references keep it
  // loaded.
  jclass bridge, nativeProxy, object, string, stringArray, klass, throwable, runtimeException;
  jclass boolean, integer, longBox, floatBox, doubleBox, number, character;
  // The bridge class does the reflection: it answers with JNI descriptors, which JNI needs to find
  // an ID and C++ callers do not give.
  jmethodID findClass, methodSignature, constructorSignature, fieldDescriptor, setField, newProxy;
  jmethodID collect;
  jmethodID className, classGetName, getMessage;
  jmethodID booleanValueOf, integerValueOf, longValueOf, floatValueOf, doubleValueOf;
  // The numeric readers are looked up on Number, so the one intValue ID reads an Integer, a Short
  // or a Byte alike.
  jmethodID booleanValue, intValue, longValue, floatValue, doubleValue, charValue;
};

jstring NewJString(JNIEnv* env, std::string_view text) {
  // Through UTF-16: JNI's modified UTF-8 would garble every character outside the
  // basic plane, and ill-formed input becomes U+FFFD instead of undefined behaviour.
  const std::u16string units = text::ToUtf16(text);
  // The cast below hands the same memory to JNI, which works only while both types have one size.
  // The length passed counts UTF-16 units: a character outside the basic plane counts as 2.
  static_assert(sizeof(jchar) == sizeof(char16_t));
  return env->NewString(reinterpret_cast<const jchar*>(units.data()),
                        static_cast<jsize>(units.size()));
}

std::string ReadJString(JNIEnv* env, jstring s) {
  // The text is copied into a buffer of our own, so there are no borrowed characters to give back
  // on any path. `s` must not be null; FromJni and ReadStringArray test for that before they call.
  const jsize length = env->GetStringLength(s);
  std::u16string units(static_cast<std::size_t>(length), u'\0');
  env->GetStringRegion(s, 0, length, reinterpret_cast<jchar*>(units.data()));
  // A lone surrogate becomes U+FFFD: the C++ side only ever sees well-formed UTF-8.
  return text::FromUtf16(units);
}

jclass GlobalClass(JNIEnv* env, const char* name) {
  // `name` is in JNI form with slashes, or a whole descriptor for an array. The local reference
  // would end with the current native call, so a global one is kept and the local one freed at
  // once.
  jclass local = env->FindClass(name);
  if (!local) {
    // A failed lookup leaves a Java exception pending, and JNI allows few calls in that state. The
    // error is thrown directly and not through ThrowPending, which needs GetIds, and that is still
    // being initialised while this runs.
    env->ExceptionClear();
    throw JavaException("java.lang.NoClassDefFoundError",
                        std::string(name) + " (is the bridge's jar on the class path?)");
  }
  auto* global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

jmethodID Method(JNIEnv* env, jclass cls, const char* name, const char* sig, bool isStatic) {
  jmethodID id =
      isStatic ? env->GetStaticMethodID(cls, name, sig) : env->GetMethodID(cls, name, sig);
  if (!id) {
    env->ExceptionClear();
    throw JavaException("java.lang.NoSuchMethodError", std::string(name) + sig);
  }
  return id;
}

jobject JNICALL InvokeProxy(JNIEnv* env, jclass, jlong handle, jstring method, jobjectArray args,
                            jchar result);
void JNICALL ReleaseProxy(JNIEnv*, jclass, jlong handle);

// Each Method lookup needs its class, so the classes come first. If a lookup fails, the exception
// leaves the static in GetIds unset, and the next GetIds call starts again from the beginning.
Ids MakeIds(JNIEnv* env) {
  Ids ids{};
  ids.bridge = GlobalClass(env, "com/zarnovel/bridge/Bridge");
  ids.nativeProxy = GlobalClass(env, "com/zarnovel/bridge/NativeProxy");
  ids.object = GlobalClass(env, "java/lang/Object");
  ids.string = GlobalClass(env, "java/lang/String");
  ids.stringArray = GlobalClass(env, "[Ljava/lang/String;");
  ids.klass = GlobalClass(env, "java/lang/Class");
  ids.throwable = GlobalClass(env, "java/lang/Throwable");
  ids.runtimeException = GlobalClass(env, "java/lang/RuntimeException");
  ids.boolean = GlobalClass(env, "java/lang/Boolean");
  ids.integer = GlobalClass(env, "java/lang/Integer");
  ids.longBox = GlobalClass(env, "java/lang/Long");
  ids.floatBox = GlobalClass(env, "java/lang/Float");
  ids.doubleBox = GlobalClass(env, "java/lang/Double");
  ids.number = GlobalClass(env, "java/lang/Number");
  ids.character = GlobalClass(env, "java/lang/Character");
  const auto b = ids.bridge;
  ids.findClass = Method(env, b, "findClass", "(Ljava/lang/String;)Ljava/lang/Class;", true);
  ids.methodSignature = Method(env, b, "methodSignature",
                               "(Ljava/lang/Class;Ljava/lang/String;Ljava/lang/String;[Ljava/lang/"
                               "Class;Z)Ljava/lang/String;",
                               true);
  ids.constructorSignature =
      Method(env, b, "constructorSignature",
             "(Ljava/lang/Class;Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/String;", true);
  ids.fieldDescriptor = Method(env, b, "fieldDescriptor",
                               "(Ljava/lang/Class;Ljava/lang/String;Z)Ljava/lang/String;", true);
  ids.setField =
      Method(env, b, "setField",
             "(Ljava/lang/Class;Ljava/lang/Object;Ljava/lang/String;Ljava/lang/Object;)V", true);
  ids.newProxy = Method(env, b, "newProxy", "(Ljava/lang/Class;J)Ljava/lang/Object;", true);
  ids.collect = Method(env, b, "collect", "(J)Z", true);
  ids.className = Method(env, b, "className", "(Ljava/lang/Object;)Ljava/lang/String;", true);
  ids.classGetName = Method(env, ids.klass, "getName", "()Ljava/lang/String;", false);
  ids.getMessage = Method(env, ids.throwable, "getMessage", "()Ljava/lang/String;", false);
  ids.booleanValueOf = Method(env, ids.boolean, "valueOf", "(Z)Ljava/lang/Boolean;", true);
  ids.integerValueOf = Method(env, ids.integer, "valueOf", "(I)Ljava/lang/Integer;", true);
  ids.longValueOf = Method(env, ids.longBox, "valueOf", "(J)Ljava/lang/Long;", true);
  ids.floatValueOf = Method(env, ids.floatBox, "valueOf", "(F)Ljava/lang/Float;", true);
  ids.doubleValueOf = Method(env, ids.doubleBox, "valueOf", "(D)Ljava/lang/Double;", true);
  ids.booleanValue = Method(env, ids.boolean, "booleanValue", "()Z", false);
  ids.intValue = Method(env, ids.number, "intValue", "()I", false);
  ids.longValue = Method(env, ids.number, "longValue", "()J", false);
  ids.floatValue = Method(env, ids.number, "floatValue", "()F", false);
  ids.doubleValue = Method(env, ids.number, "doubleValue", "()D", false);
  ids.charValue = Method(env, ids.character, "charValue", "()C", false);
  // Each descriptor must match the C++ parameters that follow the class: J, String, Object[] and C
  // are handle, method, args and result. The casts to void* hide the types, so the compiler cannot
  // notice a mismatch.
  const JNINativeMethod natives[] = {
      {const_cast<char*>("invoke"),
       const_cast<char*>("(JLjava/lang/String;[Ljava/lang/Object;C)Ljava/lang/Object;"),
       reinterpret_cast<void*>(&InvokeProxy)},
      {const_cast<char*>("release"), const_cast<char*>("(J)V"),
       reinterpret_cast<void*>(&ReleaseProxy)},
  };
  if (env->RegisterNatives(ids.nativeProxy, natives, 2) != JNI_OK) {
    env->ExceptionClear();
    throw JavaException("java.lang.UnsatisfiedLinkError", "the proxy's native methods");
  }
  return ids;
}

const Ids& GetIds(JNIEnv* env) {
  // Initialising a local static is thread-safe, so threads that arrive together wait for one
  // MakeIds. `env` matters only to the call that does the work.
  static const Ids ids = MakeIds(env);
  return ids;
}

// The pending Java exception as a JavaException, the pending state cleared.
[[noreturn]] void ThrowPending(JNIEnv* env) {
  // The exception is cleared before the calls below, since JNI forbids ordinary calls while one is
  // pending. The local reference keeps the object reachable until its class name and message are
  // read.
  jthrowable thrown = env->ExceptionOccurred();
  env->ExceptionClear();
  const Ids& ids = GetIds(env);
  std::string name = "java.lang.Throwable";
  std::string message;
  {
    LocalFrame frame(env);
    auto* cls =
        static_cast<jstring>(env->CallStaticObjectMethod(ids.bridge, ids.className, thrown));
    // Both calls run Java code that can fail itself. The default then stays, so the caller still
    // gets a JavaException, at worst "java.lang.Throwable" without a message.
    if (env->ExceptionCheck())
      env->ExceptionClear();
    else if (cls)
      name = ReadJString(env, cls);
    auto* text = static_cast<jstring>(env->CallObjectMethod(thrown, ids.getMessage));
    if (env->ExceptionCheck())
      env->ExceptionClear();
    else if (text)
      message = ReadJString(env, text);
  }
  env->DeleteLocalRef(thrown);
  throw JavaException(std::move(name), std::move(message));
}

void Check(JNIEnv* env) {
  if (env->ExceptionCheck()) ThrowPending(env);
}

// Raises a Java exception of `javaClass` (RuntimeException when there is no such
// throwable) in the Java code that called a native method.
void ThrowJava(JNIEnv* env, const std::string& javaClass, const std::string& message) noexcept {
  try {
    const Ids& ids = GetIds(env);
    // FindClass takes JNI's modified UTF-8: only a plain name is looked up.
    std::string path = javaClass;
    // One pass builds the slash form and vets it: "java.lang.IllegalStateException" becomes
    // "java/lang/IllegalStateException". A blank, a control character or a byte outside ASCII
    // makes the name not plain, and FindClass is skipped.
    bool plainName = !path.empty();
    for (char& c : path) {
      if (c == '.') c = '/';
      plainName = plainName && c > ' ' && c < 0x7f;
    }
    jclass cls = plainName ? env->FindClass(path.c_str()) : nullptr;
    if (env->ExceptionCheck()) env->ExceptionClear();
    // A class that was not found or is no Throwable cannot be thrown, so RuntimeException takes
    // its place. The same fallback follows below for a class without a constructor that takes one
    // String.
    if (!cls || !env->IsAssignableFrom(cls, ids.throwable)) cls = ids.runtimeException;
    jmethodID init = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    if (!init) {
      env->ExceptionClear();
      cls = ids.runtimeException;
      init = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    }
    // After a fallback the wanted class name moves into the message: "app.Missing" with "x" is
    // raised as a RuntimeException saying "app.Missing: x". A RuntimeException asked for by name
    // keeps its message unchanged.
    const bool plain = cls == ids.runtimeException && javaClass != "java.lang.RuntimeException";
    jstring text = NewJString(env, plain ? javaClass + ": " + message : message);
    auto* thrown = static_cast<jthrowable>(env->NewObject(cls, init, text));
    // If NewObject failed, it has left its own exception pending, and the Java caller gets that
    // one.
    if (thrown) env->Throw(thrown);
  } catch (...) {
    // Out of memory while making the exception: the VM has one pending already.
  }
}

// Proxies' native handlers by handle. The Java side drops an entry when its proxy is
// collected, so a handler lives as long as the proxy on either side.
struct ProxyEntry {
  JavaProxyHandler handler;
  // Weak, because the table lives as long as the process: a strong pointer would keep the backend
  // alive after its owner is gone. InvokeProxy reports a lapsed one to Java as
  // IllegalStateException.
  std::weak_ptr<JniBackend> backend;
};

// Maps the number a Java proxy carries to its C++ handler. All backends of the process share one
// table and calls can come on any thread, so each method locks.
class ProxyTable {
 public:
  jlong Add(std::shared_ptr<ProxyEntry> entry) {
    std::lock_guard lock(mutex_);
    // Handles count up from 1 and are not reused, so a late release of an old proxy cannot remove
    // a newer entry.
    const jlong handle = next_++;
    entries_.emplace(handle, std::move(entry));
    return handle;
  }
  // Hands out a shared pointer, so a running call keeps its handler alive even if Remove drops the
  // entry meanwhile.
  std::shared_ptr<ProxyEntry> Find(jlong handle) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(handle);
    return it == entries_.end() ? nullptr : it->second;
  }
  void Remove(jlong handle) noexcept {
    std::shared_ptr<ProxyEntry> gone;  // destroyed outside the lock: it may release references
    std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(handle); it != entries_.end()) {
      gone = std::move(it->second);
      entries_.erase(it);
    }
  }

 private:
  std::mutex mutex_;
  std::unordered_map<jlong, std::shared_ptr<ProxyEntry>> entries_;
  jlong next_ = 1;
};

ProxyTable& Proxies() {
  // Lives as long as the VM: the cleaner thread releases entries until the process ends.
  static auto* table = new ProxyTable;
  return *table;
}

// The kind letter of a value as it crosses: the order of JavaValue's alternatives.
char KindOf(const JavaValue& value) noexcept {
  // Indexed by the variant's alternative, so a reordering of JavaValue::Storage must be repeated
  // here. In this string S is text and A a string array, while in Member::params S is a Java
  // short.
  static constexpr std::string_view kKinds = "NZIJFDSLA";
  return kKinds[value.storage().index()];
}

// Casts a numeric value to the parameter's type, so an int32 3 given for a double parameter
// becomes 3.0. bool is arithmetic in C++ but no number in Java, hence the extra test.
template <class T>
T Number(const JavaValue& value) {
  return std::visit(
      [](const auto& v) -> T {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_arithmetic_v<V> && !std::is_same_v<V, bool>)
          return static_cast<T>(v);
        else
          throw JavaException("java.lang.IllegalArgumentException", "not a number");
      },
      value.storage());
}

}  // namespace

class JniBackend final : public JavaBackend {
 public:
  // The IDs are looked up at once, so a missing bridge jar fails here and not at the first call.
  // Only a reference to the Jvm is kept, so it must outlive the backend.
  explicit JniBackend(Jvm& jvm) : jvm_(jvm) { GetIds(jvm_.Env()); }

  ~JniBackend() override {
    try {
      JNIEnv* env = jvm_.Env();
      // Frees the class references that Intern made. Those counted in live_ belong to handles and
      // are not touched here.
      for (auto& [name, info] : classes_) env->DeleteGlobalRef(info->cls);
    } catch (...) {
      // A thread that cannot attach any more: the process is ending.
    }
  }

  std::size_t live() const noexcept { return live_.load(); }

  // One collection of unreachable proxies (not an operation of the C++ side's).
  void Collect() {
    JNIEnv* env = jvm_.Env();
    const Ids& ids = GetIds(env);
    env->CallStaticBooleanMethod(ids.bridge, ids.collect, jlong{200});
    Check(env);
  }
  std::uint64_t calls() const noexcept { return calls_.load(); }

  Ref FindClass(std::string_view name) override {
    JNIEnv* env = jvm_.Env();
    LocalFrame frame(env);
    // Counted before the work, so an operation that fails counts too. Copying and releasing
    // references is not counted.
    ++calls_;
    const Ids& ids = GetIds(env);
    jobject cls = env->CallStaticObjectMethod(ids.bridge, ids.findClass, NewJString(env, name));
    Check(env);
    auto info = Intern(env, std::string(name), static_cast<jclass>(cls));
    const Ref ref = Track(env, cls);
    std::lock_guard lock(mutex_);
    // Files the class under its own reference. Without this entry ClassOf would ask for the class
    // of a class object, get java.lang.Class, and static members would be searched there.
    of_ref_[ref] = std::move(info);
    return ref;
  }

  Ref NewObject(Ref cls, JavaArgs args) override {
    JNIEnv* env = jvm_.Env();
    // Leaves room for one local reference per argument, since ToJni may make a string, a box or an
    // array for each, plus 8 for the rest: 3 arguments ask for 11.
    LocalFrame frame(env, static_cast<jint>(args.size() + 8));
    ++calls_;
    auto info = ClassOf(env, cls);
    const auto member = Resolve(env, *info, 'c', "<init>", args);
    const auto values = ToJni(env, *member, args);
    jobject object = env->NewObjectA(info->cls, member->method, values.data());
    Check(env);
    return Track(env, object);
  }

  JavaValue CallStatic(Ref cls, std::string_view method, JavaArgs args) override {
    JNIEnv* env = jvm_.Env();
    LocalFrame frame(env, static_cast<jint>(args.size() + 8));
    ++calls_;
    auto info = ClassOf(env, cls);
    const auto member = Resolve(env, *info, 's', method, args);
    const auto values = ToJni(env, *member, args);
    const jclass c = info->cls;
    const jmethodID id = member->method;
    const jvalue* a = values.data();
    // JNI has one call function per kind of return type and the wrong one is undefined behaviour,
    // so the letter taken from the member's descriptor picks it.
    switch (member->result) {
      case 'V':
        env->CallStaticVoidMethodA(c, id, a);
        return Done(env);
      case 'Z':
        // The JNI call is evaluated before Done is entered, so Done sees an exception the call
        // raised and throws instead of returning the value.
        return Done(env, env->CallStaticBooleanMethodA(c, id, a) == JNI_TRUE);
      case 'B':
        // JavaValue has no byte, char or short, so these widen to int32. A Java char is unsigned:
        // 'A' arrives as 65 and 0xFFFF as 65535, not as -1.
        return Done(env, std::int32_t{env->CallStaticByteMethodA(c, id, a)});
      case 'C':
        return Done(env, std::int32_t{env->CallStaticCharMethodA(c, id, a)});
      case 'S':
        return Done(env, std::int32_t{env->CallStaticShortMethodA(c, id, a)});
      case 'I':
        return Done(env, std::int32_t{env->CallStaticIntMethodA(c, id, a)});
      case 'J':
        return Done(env, std::int64_t{env->CallStaticLongMethodA(c, id, a)});
      case 'F':
        return Done(env, env->CallStaticFloatMethodA(c, id, a));
      case 'D':
        return Done(env, env->CallStaticDoubleMethodA(c, id, a));
      default:
        return FromJni(env, env->CallStaticObjectMethodA(c, id, a), member->result);
    }
  }

  JavaValue Call(Ref object, std::string_view method, JavaArgs args) override {
    JNIEnv* env = jvm_.Env();
    LocalFrame frame(env, static_cast<jint>(args.size() + 8));
    ++calls_;
    // This is the object's runtime class, so a method that only a subclass has is found whatever
    // type Java declared for the reference.
    auto info = ClassOf(env, object);
    const auto member = Resolve(env, *info, 'm', method, args);
    const auto values = ToJni(env, *member, args);
    const jobject o = Obj(object);
    const jmethodID id = member->method;
    const jvalue* a = values.data();
    switch (member->result) {
      case 'V':
        env->CallVoidMethodA(o, id, a);
        return Done(env);
      case 'Z':
        return Done(env, env->CallBooleanMethodA(o, id, a) == JNI_TRUE);
      case 'B':
        return Done(env, std::int32_t{env->CallByteMethodA(o, id, a)});
      case 'C':
        return Done(env, std::int32_t{env->CallCharMethodA(o, id, a)});
      case 'S':
        return Done(env, std::int32_t{env->CallShortMethodA(o, id, a)});
      case 'I':
        return Done(env, std::int32_t{env->CallIntMethodA(o, id, a)});
      case 'J':
        return Done(env, std::int64_t{env->CallLongMethodA(o, id, a)});
      case 'F':
        return Done(env, env->CallFloatMethodA(o, id, a));
      case 'D':
        return Done(env, env->CallDoubleMethodA(o, id, a));
      default:
        return FromJni(env, env->CallObjectMethodA(o, id, a), member->result);
    }
  }

  JavaValue GetStatic(Ref cls, std::string_view field) override {
    JNIEnv* env = jvm_.Env();
    LocalFrame frame(env);
    ++calls_;
    auto info = ClassOf(env, cls);
    // Fields take no arguments, so letter and name alone make the key. The 'g' keeps a static
    // field apart from a method or an instance field of the same name.
    const auto member = Resolve(env, *info, 'g', field, {});
    const jclass c = info->cls;
    const jfieldID id = member->field;
    switch (member->result) {
      case 'Z':
        return Done(env, env->GetStaticBooleanField(c, id) == JNI_TRUE);
      case 'B':
        return Done(env, std::int32_t{env->GetStaticByteField(c, id)});
      case 'C':
        return Done(env, std::int32_t{env->GetStaticCharField(c, id)});
      case 'S':
        return Done(env, std::int32_t{env->GetStaticShortField(c, id)});
      case 'I':
        return Done(env, std::int32_t{env->GetStaticIntField(c, id)});
      case 'J':
        return Done(env, std::int64_t{env->GetStaticLongField(c, id)});
      case 'F':
        return Done(env, env->GetStaticFloatField(c, id));
      case 'D':
        return Done(env, env->GetStaticDoubleField(c, id));
      default:
        return FromJni(env, env->GetStaticObjectField(c, id), member->result);
    }
  }

  JavaValue Get(Ref object, std::string_view field) override {
    JNIEnv* env = jvm_.Env();
    LocalFrame frame(env);
    ++calls_;
    auto info = ClassOf(env, object);
    const auto member = Resolve(env, *info, 'f', field, {});
    const jobject o = Obj(object);
    const jfieldID id = member->field;
    switch (member->result) {
      case 'Z':
        return Done(env, env->GetBooleanField(o, id) == JNI_TRUE);
      case 'B':
        return Done(env, std::int32_t{env->GetByteField(o, id)});
      case 'C':
        return Done(env, std::int32_t{env->GetCharField(o, id)});
      case 'S':
        return Done(env, std::int32_t{env->GetShortField(o, id)});
      case 'I':
        return Done(env, std::int32_t{env->GetIntField(o, id)});
      case 'J':
        return Done(env, std::int64_t{env->GetLongField(o, id)});
      case 'F':
        return Done(env, env->GetFloatField(o, id));
      case 'D':
        return Done(env, env->GetDoubleField(o, id));
      default:
        return FromJni(env, env->GetObjectField(o, id), member->result);
    }
  }

  // Writes go through reflection: it checks the value against the field's type (JNI
  // would store a wrong one without a word), and writes are rare.
  void SetStatic(Ref cls, std::string_view field, const JavaValue& value) override {
    JNIEnv* env = jvm_.Env();
    LocalFrame frame(env);
    ++calls_;
    auto info = ClassOf(env, cls);
    const Ids& ids = GetIds(env);
    // 'L' makes Box keep the value's own type, so an int32 goes over as an Integer. The target is
    // null because a static field has no object.
    env->CallStaticVoidMethod(ids.bridge, ids.setField, info->cls, nullptr, NewJString(env, field),
                              Box(env, value, 'L'));
    Check(env);
  }

  void Set(Ref object, std::string_view field, const JavaValue& value) override {
    JNIEnv* env = jvm_.Env();
    LocalFrame frame(env);
    ++calls_;
    auto info = ClassOf(env, object);
    const Ids& ids = GetIds(env);
    env->CallStaticVoidMethod(ids.bridge, ids.setField, info->cls, Obj(object),
                              NewJString(env, field), Box(env, value, 'L'));
    Check(env);
  }

  Ref NewProxy(std::string_view interfaceName, JavaProxyHandler handler) override {
    JNIEnv* env = jvm_.Env();
    LocalFrame frame(env);
    ++calls_;
    const Ids& ids = GetIds(env);
    auto entry = std::make_shared<ProxyEntry>();
    entry->handler = std::move(handler);
    // shared_from_this works only when a shared_ptr owns the backend, which is why JniJavaVm
    // creates it with make_shared.
    entry->backend = std::static_pointer_cast<JniBackend>(shared_from_this());
    // The entry goes in first, because the Java proxy is built around the handle and may be called
    // as soon as it exists.
    const jlong handle = Proxies().Add(std::move(entry));
    jobject iface =
        env->CallStaticObjectMethod(ids.bridge, ids.findClass, NewJString(env, interfaceName));
    // When the interface is not found, an exception is already pending and newProxy must not be
    // called. Both failures meet in the test below.
    jobject proxy = env->ExceptionCheck()
                        ? nullptr
                        : env->CallStaticObjectMethod(ids.bridge, ids.newProxy, iface, handle);
    if (env->ExceptionCheck()) {
      // No Java proxy exists that could release this handle later, so the entry and its handler
      // are dropped here.
      Proxies().Remove(handle);
      ThrowPending(env);
    }
    return Track(env, proxy);
  }

  Ref NewReference(Ref ref) override {
    JNIEnv* env = jvm_.Env();
    const Ref copy = Track(env, Obj(ref));
    std::lock_guard lock(mutex_);
    // The copy takes over the class entry. A class reference depends on this: without it ClassOf
    // would treat the copy as an ordinary object of type java.lang.Class. An object reference not
    // used yet has no entry and is looked up when needed.
    if (const auto it = of_ref_.find(ref); it != of_ref_.end()) of_ref_[copy] = it->second;
    return copy;
  }

  void Release(Ref ref) noexcept override {
    {
      std::lock_guard lock(mutex_);
      // Erased before the global reference is deleted: after that the VM may hand out the same
      // number again, and a late erase could remove the new owner's entry.
      of_ref_.erase(ref);
    }
    try {
      jvm_.Env()->DeleteGlobalRef(Obj(ref));
      --live_;
    } catch (...) {
      // A thread that cannot attach any more: the process is ending.
    }
  }

  // A proxy call from Java: the arguments as handles valid during the call, the
  // handler's answer boxed as the interface method returns it.
  jobject Dispatch(JNIEnv* env, const ProxyEntry& entry, jstring method, jobjectArray args,
                   char result) {
    const jsize count = args ? env->GetArrayLength(args) : 0;
    std::vector<JavaValue> values;
    values.reserve(static_cast<std::size_t>(count));
    for (jsize i = 0; i < count; ++i) {
      jobject arg = env->GetObjectArrayElement(args, i);
      values.push_back(FromBoxed(env, arg));
      // Freed in the loop, so a long argument list does not pile up local references until the
      // native call returns.
      env->DeleteLocalRef(arg);
    }
    const std::string name = ReadJString(env, method);
    // `values` owns the object handles and releases them when this returns or when the handler
    // throws. InvokeProxy turns such an exception into a Java one.
    const JavaValue answer = entry.handler(name, values);
    return Box(env, answer, result);
  }

 private:
  // What a lookup found, either a method or a field. It is const once cached, so calls read it
  // without the lock.
  struct Member {
    jmethodID method = nullptr;
    jfieldID field = nullptr;
    std::string params;  // one letter per parameter: Z B C S I J F D, L a reference
    char result = 'V';   // V Z B C S I J F D; T String, A String[], L another reference
  };
  struct ClassInfo {
    jclass cls = nullptr;  // the bridge's own global reference
    // Keyed by the string Resolve builds. Guarded by mutex_, since one thread may add a member
    // while another searches.
    std::unordered_map<std::string, std::shared_ptr<const Member>> members;
  };

  Ref Track(JNIEnv* env, jobject local) {
    // Local references end with their frame, so what C++ keeps has to be global. NewGlobalRef
    // gives null for a null input as well as when memory is short, which is why FromJni and
    // FromBoxed turn null away before they come here.
    jobject global = env->NewGlobalRef(local);
    if (!global) throw JavaException("java.lang.OutOfMemoryError", "no room for a reference");
    ++live_;
    return reinterpret_cast<std::uintptr_t>(global);
  }

  std::shared_ptr<ClassInfo> Intern(JNIEnv* env, std::string name, jclass cls) {
    std::lock_guard lock(mutex_);
    // operator[] makes an empty slot for a new name, and the first caller fills it. Later calls
    // with that name share the same ClassInfo and so its cached members.
    auto& info = classes_[std::move(name)];
    if (!info) {
      info = std::make_shared<ClassInfo>();
      info->cls = static_cast<jclass>(env->NewGlobalRef(cls));
    }
    return info;
  }

  // The class a reference's members are looked up in: the class itself for a class
  // reference, the object's class for an object (found once per reference).
  std::shared_ptr<ClassInfo> ClassOf(JNIEnv* env, Ref ref) {
    {
      std::lock_guard lock(mutex_);
      if (const auto it = of_ref_.find(ref); it != of_ref_.end()) return it->second;
    }
    const Ids& ids = GetIds(env);
    jclass cls = env->GetObjectClass(Obj(ref));
    auto* name = static_cast<jstring>(env->CallObjectMethod(cls, ids.classGetName));
    Check(env);
    auto info = Intern(env, ReadJString(env, name), cls);
    std::lock_guard lock(mutex_);
    // Another thread may have done this lookup meanwhile. Both got the same ClassInfo from Intern,
    // so storing it twice changes nothing.
    of_ref_[ref] = info;
    return info;
  }

  // The member a call means, chosen from the kinds of its arguments the first time.
  // 'm' method, 's' static method, 'c' constructor, 'f' field, 'g' static field.
  std::shared_ptr<const Member> Resolve(JNIEnv* env, ClassInfo& info, char what,
                                        std::string_view name, JavaArgs args) {
    // The key tells overloads apart by argument kinds: getPackageInfo called with a string and an
    // int32 gives "mgetPackageInfo(SI", and reading the field versionCode gives "fversionCode(".
    std::string key;
    key.reserve(name.size() + args.size() + 2);
    key += what;
    key += name;
    key += '(';
    for (const auto& a : args) key += KindOf(a);
    {
      // The lock ends with this block. The lookup below enters Java, which may come back into C++,
      // and one thread cannot take mutex_ twice.
      std::lock_guard lock(mutex_);
      if (const auto it = info.members.find(key); it != info.members.end()) return it->second;
    }
    auto member = std::make_shared<Member>();
    const Ids& ids = GetIds(env);
    jstring jname = NewJString(env, name);
    if (what == 'f' || what == 'g') {
      // JNI finds a field only by name and exact descriptor, so the bridge is asked for the type
      // first. For an int field that is "I", which serves as the result letter and as the
      // descriptor for the ID lookup.
      auto* descriptor = static_cast<jstring>(env->CallStaticObjectMethod(
          ids.bridge, ids.fieldDescriptor, info.cls, jname, jboolean(what == 'g')));
      Check(env);
      const std::string type = ReadJString(env, descriptor);
      member->result = ResultKind(type);
      const std::string utf8(name);
      member->field = what == 'g' ? env->GetStaticFieldID(info.cls, utf8.c_str(), type.c_str())
                                  : env->GetFieldID(info.cls, utf8.c_str(), type.c_str());
    } else {
      jobjectArray classes =
          env->NewObjectArray(static_cast<jsize>(args.size()), ids.klass, nullptr);
      Check(env);
      for (std::size_t i = 0; i < args.size(); ++i) {
        // For an object the kind letter says only L, so the bridge also gets its runtime class.
        // Slots for other kinds stay null.
        if (const auto* object = std::get_if<JavaObject>(&args[i].storage())) {
          jclass cls = env->GetObjectClass(Obj(Own(*object)));
          env->SetObjectArrayElement(classes, static_cast<jsize>(i), cls);
          env->DeleteLocalRef(cls);
        }
      }
      // What follows '(' in the key are the argument kinds, so "mgetPackageInfo(SI" passes on
      // "SI".
      jstring kinds = NewJString(env, std::string_view(key).substr(key.find('(') + 1));
      auto* signature = static_cast<jstring>(
          what == 'c' ? env->CallStaticObjectMethod(ids.bridge, ids.constructorSignature, info.cls,
                                                    kinds, classes)
                      : env->CallStaticObjectMethod(ids.bridge, ids.methodSignature, info.cls,
                                                    jname, kinds, classes, jboolean(what == 's')));
      Check(env);
      const std::string sig = ReadJString(env, signature);
      ParseSignature(sig, *member);
      // The name is a Java identifier by now (reflection found it), so its UTF-8 is JNI's.
      const std::string utf8 = what == 'c' ? std::string("<init>") : std::string(name);
      member->method = what == 's' ? env->GetStaticMethodID(info.cls, utf8.c_str(), sig.c_str())
                                   : env->GetMethodID(info.cls, utf8.c_str(), sig.c_str());
    }
    // Throws if the ID was not found, before anything is cached, so a failed lookup is tried
    // afresh next time.
    Check(env);
    std::lock_guard lock(mutex_);
    // If another thread cached the same key first, emplace keeps that member and this returns it.
    return info.members.emplace(std::move(key), std::move(member)).first->second;
  }

  // String and String[] get letters of their own because FromJni copies them into C++ values.
  // Other classes and arrays, such as "[I", become handles. The descriptor must not be empty.
  static char ResultKind(std::string_view descriptor) {
    if (descriptor == "Ljava/lang/String;") return 'T';
    if (descriptor == "[Ljava/lang/String;") return 'A';
    if (descriptor[0] == 'L' || descriptor[0] == '[') return 'L';
    return descriptor[0];
  }

  static void ParseSignature(std::string_view sig, Member& member) {
    // Keeps one letter per parameter: "(Ljava/lang/String;I[J)V" gives the params "LIL" and the
    // result V. The class name is skipped up to its ';', and the long array counts as L because an
    // array is a reference whatever it holds.
    std::size_t i = 1;  // past '('
    while (sig[i] != ')') {
      const std::size_t start = i;
      while (sig[i] == '[') ++i;
      if (sig[i] == 'L') i = sig.find(';', i);
      ++i;
      member.params += sig[start] == '[' ? 'L' : sig[start];
    }
    member.result = ResultKind(sig.substr(i + 1));
  }

  // The reference a handle holds; a handle of another VM is refused, not dereferenced.
  Ref Own(const JavaObject& object) const {
    // ReferenceOf gives 0 for a null handle too, so both cases end in the exception.
    const Ref ref = ReferenceOf(object);
    if (ref == 0)
      throw JavaException("java.lang.IllegalArgumentException",
                          "a reference that does not belong to this VM");
    return ref;
  }

  std::vector<jvalue> ToJni(JNIEnv* env, const Member& member, JavaArgs args) {
    // Needs the Member resolved for these same arguments, since params is indexed by argument.
    // Objects made here are local references that must last through the JNI call, so callers open
    // their LocalFrame first.
    std::vector<jvalue> out(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      const JavaValue& v = args[i];
      switch (member.params[i]) {
        case 'Z':
          out[i].z = std::get<bool>(v.storage()) ? JNI_TRUE : JNI_FALSE;
          break;
        case 'I':
          out[i].i = Number<jint>(v);
          break;
        case 'J':
          out[i].j = Number<jlong>(v);
          break;
        case 'F':
          out[i].f = Number<jfloat>(v);
          break;
        case 'D':
          out[i].d = Number<jdouble>(v);
          break;
        default:
          out[i].l = ToJniObject(env, v);
          break;
      }
    }
    if (out.empty()) out.emplace_back();  // a valid pointer for calls without arguments
    return out;
  }

  // A value as a Java object: strings and arrays made, numbers boxed by their own type.
  jobject ToJniObject(JNIEnv* env, const JavaValue& value) {
    const Ids& ids = GetIds(env);
    return std::visit(
        [&](const auto& v) -> jobject {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            return nullptr;
          } else if constexpr (std::is_same_v<V, bool>) {
            return env->CallStaticObjectMethod(ids.boolean, ids.booleanValueOf, jboolean(v));
          } else if constexpr (std::is_same_v<V, std::int32_t>) {
            return env->CallStaticObjectMethod(ids.integer, ids.integerValueOf, jint(v));
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            return env->CallStaticObjectMethod(ids.longBox, ids.longValueOf, jlong(v));
          } else if constexpr (std::is_same_v<V, float>) {
            return env->CallStaticObjectMethod(ids.floatBox, ids.floatValueOf, jfloat(v));
          } else if constexpr (std::is_same_v<V, double>) {
            return env->CallStaticObjectMethod(ids.doubleBox, ids.doubleValueOf, jdouble(v));
          } else if constexpr (std::is_same_v<V, std::string>) {
            return NewJString(env, v);
          } else if constexpr (std::is_same_v<V, JavaObject>) {
            // A fresh local reference, so the caller gets a local one as in the other cases and
            // the handle keeps its own.
            return env->NewLocalRef(Obj(Own(v)));
          } else {
            jobjectArray array =
                env->NewObjectArray(static_cast<jsize>(v.size()), ids.string, nullptr);
            Check(env);
            for (std::size_t i = 0; i < v.size(); ++i) {
              jstring s = NewJString(env, v[i]);
              env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
              // Freed per element, so filling a long array does not pile up local references.
              env->DeleteLocalRef(s);
            }
            return array;
          }
        },
        value.storage());
  }

  // A handler's answer as the Java method returns it ('V' void, a primitive letter
  // boxed, 'L' any object).
  jobject Box(JNIEnv* env, const JavaValue& value, char kind) {
    const Ids& ids = GetIds(env);
    jobject out = nullptr;
    // The box follows the type the Java method declares, not the answer's own: an int32 3 for a
    // long method goes back as Long 3. As throws ClassCastException when the answer does not fit.
    switch (kind) {
      case 'V':
        return nullptr;
      case 'Z':
        out = env->CallStaticObjectMethod(ids.boolean, ids.booleanValueOf,
                                          jboolean(value.As<bool>()));
        break;
      case 'I':
        out = env->CallStaticObjectMethod(ids.integer, ids.integerValueOf,
                                          jint(value.As<std::int32_t>()));
        break;
      case 'J':
        out = env->CallStaticObjectMethod(ids.longBox, ids.longValueOf,
                                          jlong(value.As<std::int64_t>()));
        break;
      case 'F':
        out =
            env->CallStaticObjectMethod(ids.floatBox, ids.floatValueOf, jfloat(value.As<float>()));
        break;
      case 'D':
        out = env->CallStaticObjectMethod(ids.doubleBox, ids.doubleValueOf,
                                          jdouble(value.As<double>()));
        break;
      default:
        out = ToJniObject(env, value);
        break;
    }
    Check(env);
    return out;
  }

  // A proxy argument: boxed primitives unboxed, strings and string arrays read,
  // anything else a handle of its own.
  JavaValue FromBoxed(JNIEnv* env, jobject arg) {
    const Ids& ids = GetIds(env);
    if (!arg) return {};
    if (env->IsInstanceOf(arg, ids.string)) return ReadJString(env, static_cast<jstring>(arg));
    if (env->IsInstanceOf(arg, ids.integer))
      return Done(env, std::int32_t{env->CallIntMethod(arg, ids.intValue)});
    if (env->IsInstanceOf(arg, ids.boolean))
      return Done(env, env->CallBooleanMethod(arg, ids.booleanValue) == JNI_TRUE);
    if (env->IsInstanceOf(arg, ids.longBox))
      return Done(env, std::int64_t{env->CallLongMethod(arg, ids.longValue)});
    if (env->IsInstanceOf(arg, ids.floatBox))
      return Done(env, env->CallFloatMethod(arg, ids.floatValue));
    if (env->IsInstanceOf(arg, ids.doubleBox))
      return Done(env, env->CallDoubleMethod(arg, ids.doubleValue));
    // Must come after Long, Float and Double, which are Numbers too and would be cut by intValue:
    // a Long of 5000000000 would arrive as 705032704.
    if (env->IsInstanceOf(arg, ids.number))  // Byte, Short
      return Done(env, std::int32_t{env->CallIntMethod(arg, ids.intValue)});
    if (env->IsInstanceOf(arg, ids.character))
      return Done(env, std::int32_t{env->CallCharMethod(arg, ids.charValue)});
    if (env->IsInstanceOf(arg, ids.stringArray))
      return ReadStringArray(env, static_cast<jobjectArray>(arg));
    // The handle owns a global reference, so a copy the handler keeps stays usable after the call.
    return WrapObject(Track(env, arg));
  }

  static JavaValue Done(JNIEnv* env, JavaValue value = {}) {
    Check(env);
    return value;
  }

  // A reference result: text where the member is declared String or String[], a handle
  // otherwise, as JNI code on a phone sees it (an Object that happens to be a String
  // stays an object, read with its toString).
  JavaValue FromJni(JNIEnv* env, jobject result, char kind) {
    // Checked first, because after an exception the result means nothing and a null would pass for
    // an ordinary Java null.
    Check(env);
    if (!result) return {};
    if (kind == 'T') return ReadJString(env, static_cast<jstring>(result));
    if (kind == 'A') return ReadStringArray(env, static_cast<jobjectArray>(result));
    return WrapObject(Track(env, result));
  }

  static std::vector<std::string> ReadStringArray(JNIEnv* env, jobjectArray array) {
    const jsize n = env->GetArrayLength(array);
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (jsize i = 0; i < n; ++i) {
      auto* s = static_cast<jstring>(env->GetObjectArrayElement(array, i));
      // The vector has no place for null, so a null element becomes an empty string and the two
      // cannot be told apart afterwards.
      out.push_back(s ? ReadJString(env, s) : std::string());
      env->DeleteLocalRef(s);
    }
    return out;
  }

  Jvm& jvm_;
  // Counts references that Track made and Release has not freed. The class references in classes_
  // and Ids are left out, so they do not show up as live handles.
  std::atomic<std::size_t> live_{0};
  std::atomic<std::uint64_t> calls_{0};
  // Guards classes_, of_ref_ and the member map in each ClassInfo.
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<ClassInfo>> classes_;
  // A class reference maps to the class it names, an object reference to the object's class.
  std::unordered_map<Ref, std::shared_ptr<ClassInfo>> of_ref_;
};

namespace {

jobject JNICALL InvokeProxy(JNIEnv* env, jclass, jlong handle, jstring method, jobjectArray args,
                            jchar result) {
  // Nothing of C++ may unwind into the VM: every failure becomes the caller's exception.
  try {
    // Entry and backend are both held for the whole call, so neither a release of the proxy nor
    // the end of the VM object can destroy them while the handler runs.
    const auto entry = Proxies().Find(handle);
    const auto backend = entry ? entry->backend.lock() : nullptr;
    if (!backend) {
      ThrowJava(env, "java.lang.IllegalStateException", "the native side of this listener is gone");
      return nullptr;
    }
    return backend->Dispatch(env, *entry, method, args, static_cast<char>(result));
  } catch (const JavaException& e) {
    // A Java exception that passed through C++ goes back under its own class, so Java code can
    // catch it by type. This handler has to stand before the one for std::exception, its base.
    ThrowJava(env, e.javaClass(), e.message());
  } catch (const std::exception& e) {
    ThrowJava(env, "java.lang.RuntimeException", e.what());
  } catch (...) {
    ThrowJava(env, "java.lang.RuntimeException", "a native listener failed");
  }
  return nullptr;
}

void JNICALL ReleaseProxy(JNIEnv*, jclass, jlong handle) {
  Proxies().Remove(handle);
}

}  // namespace

JniJavaVm::JniJavaVm(const JvmOptions& options)
    : JniJavaVm(std::make_shared<JniBackend>(Jvm::Start(options))) {}

// One backend behind two pointers: the base class uses it as a JavaBackend, and jni_ reaches the
// counters that interface does not have.
JniJavaVm::JniJavaVm(std::shared_ptr<JniBackend> backend) : JavaVm(backend), jni_(backend) {}

JniJavaVm::~JniJavaVm() = default;

std::size_t JniJavaVm::LiveReferences() const {
  return jni_->live();
}

std::size_t JniJavaVm::LiveReferencesAfterCollection(double timeoutSeconds) const {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  // Until nothing is left or two collections in a row release nothing more: what is
  // left then is held from C++ itself.
  int unchanged = 0;
  // With 5 live and 2 of them unreachable, a first round that frees both leaves 3, two more rounds
  // change nothing, and 3 is returned. The deadline is tested between rounds, so it does not cut a
  // running collection short.
  while (jni_->live() > 0 && unchanged < 2 && std::chrono::steady_clock::now() < deadline) {
    const auto before = jni_->live();
    jni_->Collect();
    unchanged = jni_->live() == before ? unchanged + 1 : 0;
  }
  return jni_->live();
}

std::uint64_t JniJavaVm::BridgeCalls() const {
  // Collections forced by LiveReferencesAfterCollection do not add to this count.
  return jni_->calls();
}

}  // namespace zarnovel::platform::jni
