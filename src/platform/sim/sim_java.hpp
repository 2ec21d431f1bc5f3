#pragma once
// The simulated Java side: a registry of Java classes that tests and the desktop host
// define in C++ (static methods and fields, constructors, instance methods over
// per-object state), behind the same bridge the shell uses on a phone.
//
// Objects on the Java side are held directly (SimRef); only the references handed
// across the bridge to C++ are counted, so LiveReferences() shows what the C++ side
// still holds and tests can prove that nothing leaks. Everything on the Java side runs
// under one VM lock; a "Java thread" delivers callbacks the way Android's threads do.

#include <any>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/java.hpp"

namespace zarnovel::platform::sim {

class SimObject;
class SimJavaVm;
class SimBackend;
class SimAndroid;
struct AndroidSetup;
struct SimClassDef;
using SimRef = std::shared_ptr<SimObject>;

// A value on the Java side.
using SimValue = std::variant<std::monostate, bool, std::int32_t, std::int64_t, float, double,
                              std::string, std::vector<std::string>, SimRef>;

// Readers with Java's widening. Another kind throws IllegalArgumentException; a null
// String NullPointerException.
bool AsBool(const SimValue& value);
std::int32_t AsInt(const SimValue& value);
std::int64_t AsLong(const SimValue& value);
float AsFloat(const SimValue& value);
double AsDouble(const SimValue& value);
std::string AsString(const SimValue& value);
std::optional<std::string> AsOptString(const SimValue& value);
SimRef AsObject(const SimValue& value);  // nullptr for null
inline SimValue Text(std::optional<std::string> text) {
  return text ? SimValue(std::move(*text)) : SimValue();
}

// One call as a Java-side method sees it.
class SimCall {
 public:
  SimCall(SimJavaVm& vm, std::span<const SimValue> args) : vm_(vm), args_(args) {}
  SimJavaVm& vm() const noexcept { return vm_; }
  std::size_t size() const noexcept { return args_.size(); }
  // Argument i; a missing one throws IllegalArgumentException.
  const SimValue& operator[](std::size_t i) const;
  bool Bool(std::size_t i) const { return AsBool((*this)[i]); }
  std::int32_t Int(std::size_t i) const { return AsInt((*this)[i]); }
  std::int64_t Long(std::size_t i) const { return AsLong((*this)[i]); }
  double Double(std::size_t i) const { return AsDouble((*this)[i]); }
  std::string String(std::size_t i) const { return AsString((*this)[i]); }
  std::optional<std::string> OptString(std::size_t i) const { return AsOptString((*this)[i]); }
  SimRef Object(std::size_t i) const { return AsObject((*this)[i]); }

 private:
  SimJavaVm& vm_;
  std::span<const SimValue> args_;
};

using SimStaticMethod = std::function<SimValue(SimCall& call)>;
using SimMethod = std::function<SimValue(SimObject& self, SimCall& call)>;
using SimConstructor = std::function<void(SimObject& self, SimCall& call)>;

// An object on the Java side: an instance of a defined class, or a proxy whose
// methods run a C++ handler.
class SimObject : public std::enable_shared_from_this<SimObject> {
 public:
  const std::string& className() const noexcept { return class_name_; }
  // This object as a value, for methods that return `this`.
  SimRef Self() { return shared_from_this(); }
  bool IsProxy() const noexcept { return static_cast<bool>(proxy_); }

  // Java fields, readable and writable across the bridge.
  std::map<std::string, SimValue, std::less<>> fields;
  // Native state for methods written in C++.
  std::any state;
  template <class T>
  T& State() {
    return std::any_cast<T&>(state);
  }

 private:
  friend class SimBackend;
  std::string class_name_;
  std::shared_ptr<SimClassDef> def_;
  JavaProxyHandler proxy_;
  std::uint64_t id_ = 0;
};

// Adds members to a class of the registry. A member replaces one of the same name,
// also for objects made before.
class SimClass {
 public:
  SimClass& StaticMethod(std::string name, SimStaticMethod method);
  SimClass& StaticField(std::string name, SimValue value);
  // Without a constructor, `new` takes no arguments.
  SimClass& Constructor(SimConstructor constructor);
  SimClass& Method(std::string name, SimMethod method);
  // An instance field with the value new objects start with.
  SimClass& Field(std::string name, SimValue initial);

 private:
  friend class SimJavaVm;
  SimClass(std::shared_ptr<SimBackend> backend, std::shared_ptr<SimClassDef> def)
      : backend_(std::move(backend)), def_(std::move(def)) {}
  std::shared_ptr<SimBackend> backend_;
  std::shared_ptr<SimClassDef> def_;
};

class SimJavaVm final : public JavaVm {
 public:
  SimJavaVm();
  ~SimJavaVm() override;

  // Defines a class, or returns the existing one to add members to.
  SimClass DefineClass(std::string_view name);
  // Takes a class out of the registry: later lookups throw ClassNotFoundException.
  void RemoveClass(std::string_view name);
  bool HasClass(std::string_view name) const;

  // The Java side's own operations (no bridge reference is counted for them).
  SimRef NewObject(std::string_view className, std::vector<SimValue> args = {});
  // Calls a method of an object: a defined method, or a proxy's C++ handler.
  SimValue Invoke(const SimRef& target, std::string_view method, std::vector<SimValue> args = {});
  SimValue CallStatic(std::string_view className, std::string_view method,
                      std::vector<SimValue> args = {});
  SimValue GetStaticField(std::string_view className, std::string_view field) const;
  void SetStaticField(std::string_view className, std::string_view field, SimValue value);

  // The Java thread: runs tasks in order on its own thread, under the VM lock. A task
  // that throws is recorded (TakeUncaught), as Android would report it.
  void RunOnJavaThread(std::function<void()> task);
  // Waits until the Java thread has nothing queued or running; false on time-out.
  bool WaitJavaThreadIdle(double timeoutSeconds = 10);
  std::vector<std::string> TakeUncaught();

  // References the C++ side holds now (classes, objects, proxies).
  std::size_t LiveReferences() const;
  // Operations the C++ side made across the bridge so far (lookups, calls, field accesses).
  std::uint64_t BridgeCalls() const;

  // Defines the stateful Android the shell talks to (see sim_android.hpp).
  SimAndroid& InstallAndroid(const AndroidSetup& setup);
  SimAndroid* android() noexcept { return android_.get(); }

 private:
  explicit SimJavaVm(std::shared_ptr<SimBackend> backend);
  std::shared_ptr<SimBackend> sim_;
  std::unique_ptr<SimAndroid> android_;
};

}  // namespace zarnovel::platform::sim
