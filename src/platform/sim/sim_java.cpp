/*
 * Simulates a Java VM in plain C++: a registry of class definitions, a table of numbered handles
 * and one worker thread that plays the Java thread. Bridge calls from the C++ side name classes
 * and objects by handle; the backend resolves the handles, converts the arguments with ToSim, runs
 * the registered function and converts the result with ToJava, which issues a new handle for an
 * object. Code on the Java side uses class names and SimRef pointers instead and reaches the same
 * lookup and run helpers. One recursive mutex guards classes, handles and objects, while a second
 * one guards the task queue. Shutdown stops the thread first and only then takes the object graph
 * apart.
 */
#include "platform/sim/sim_java.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/sim/sim_android.hpp"

namespace zarnovel::platform::sim {

// Methods are looked up here at call time, so redefining one also changes objects that already
// exist. fieldDefaults is copied into an object when it is constructed, so a later change reaches
// new objects only.
struct SimClassDef {
  std::string name;
  std::map<std::string, SimStaticMethod, std::less<>> statics;
  std::map<std::string, SimValue, std::less<>> staticFields;
  SimConstructor constructor;
  std::map<std::string, SimMethod, std::less<>> methods;
  std::map<std::string, SimValue, std::less<>> fieldDefaults;
};

namespace {

// The case numbers are positions in the SimValue variant, so this switch has to change together
// with the order of its alternatives.
std::string_view KindName(const SimValue& value) {
  switch (value.index()) {
    case 0:
      return "null";
    case 1:
      return "boolean";
    case 2:
      return "int";
    case 3:
      return "long";
    case 4:
      return "float";
    case 5:
      return "double";
    case 6:
      return "String";
    case 7:
      return "String[]";
    default:
      return "Object";
  }
}

// Null is reported as a NullPointerException and a value of another kind as an
// IllegalArgumentException. AsInt on a long, for example, gives "long given where int was
// expected".
[[noreturn]] void WrongKind(const SimValue& value, std::string_view wanted) {
  if (std::holds_alternative<std::monostate>(value))
    throw JavaException("java.lang.NullPointerException",
                        "null where a " + std::string(wanted) + " was expected");
  throw JavaException(
      "java.lang.IllegalArgumentException",
      std::string(KindName(value)) + " given where " + std::string(wanted) + " was expected");
}

// User code on the Java side (sim methods, proxy handlers) throws Java exceptions;
// anything else it throws reaches the caller as a RuntimeException.
template <class F>
decltype(auto) Guarded(F&& f) {
  try {
    return f();
  } catch (const JavaException&) {
    throw;
  } catch (const std::exception& e) {
    throw JavaException("java.lang.RuntimeException", e.what());
  }
}

}  // namespace

bool AsBool(const SimValue& v) {
  if (auto* b = std::get_if<bool>(&v)) return *b;
  WrongKind(v, "boolean");
}

std::int32_t AsInt(const SimValue& v) {
  if (auto* i = std::get_if<std::int32_t>(&v)) return *i;
  WrongKind(v, "int");
}

// Widens an int as Java does, but nothing is narrowed: AsInt refuses a long even when its value
// would fit.
std::int64_t AsLong(const SimValue& v) {
  if (auto* l = std::get_if<std::int64_t>(&v)) return *l;
  if (auto* i = std::get_if<std::int32_t>(&v)) return *i;
  WrongKind(v, "long");
}

// Takes int and long too, as Java's widening does, at the price of precision: 16777217 becomes
// 16777216. A double is refused.
float AsFloat(const SimValue& v) {
  if (auto* f = std::get_if<float>(&v)) return *f;
  if (auto* i = std::get_if<std::int32_t>(&v)) return static_cast<float>(*i);
  if (auto* l = std::get_if<std::int64_t>(&v)) return static_cast<float>(*l);
  WrongKind(v, "float");
}

double AsDouble(const SimValue& v) {
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* f = std::get_if<float>(&v)) return *f;
  if (auto* i = std::get_if<std::int32_t>(&v)) return *i;
  if (auto* l = std::get_if<std::int64_t>(&v)) return static_cast<double>(*l);
  WrongKind(v, "double");
}

std::string AsString(const SimValue& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  WrongKind(v, "String");
}

// Only null becomes nullopt; a value that is not a string still throws through AsString.
std::optional<std::string> AsOptString(const SimValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return AsString(v);
}

SimRef AsObject(const SimValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return nullptr;
  if (auto* o = std::get_if<SimRef>(&v)) return *o;
  WrongKind(v, "Object");
}

// The index counts from 0 but the message counts from 1: reading index 1 of a call with one
// argument reports "argument 2 missing (1 given)".
const SimValue& SimCall::operator[](std::size_t i) const {
  if (i >= args_.size())
    throw JavaException("java.lang.IllegalArgumentException",
                        "argument " + std::to_string(i + 1) + " missing (" +
                            std::to_string(args_.size()) + " given)");
  return args_[i];
}

// ---- the backend ----

class SimBackend final : public JavaBackend {
 public:
  ~SimBackend() override { Shutdown(); }

  void Attach(SimJavaVm* vm) {
    std::lock_guard lock(mutex_);
    vm_ = vm;
  }

  // Recursive because registered methods and proxy handlers run with it held and may call back
  // into the VM on the same thread.
  std::recursive_mutex& mutex() const { return mutex_; }

  // ---- the bridge, as the C++ side uses it ----

  Ref FindClass(std::string_view name) override {
    std::lock_guard lock(mutex_);
    ++bridge_calls_;
    // Each lookup issues a handle of its own, even for the same class, and each one has to be
    // released.
    return Register(Entry{Class(name), nullptr});
  }

  Ref NewObject(Ref cls, JavaArgs args) override {
    std::lock_guard lock(mutex_);
    ++bridge_calls_;
    auto def = ClassOf(cls);
    auto object = Construct(def, ToSim(args));
    // The handle is issued only after the constructor has returned, so a constructor that throws
    // leaves no entry in the table.
    return Register(Entry{nullptr, std::move(object)});
  }

  JavaValue CallStatic(Ref cls, std::string_view method, JavaArgs args) override {
    std::lock_guard lock(mutex_);
    ++bridge_calls_;
    return ToJava(RunStatic(*ClassOf(cls), method, ToSim(args)));
  }

  JavaValue GetStatic(Ref cls, std::string_view field) override {
    std::lock_guard lock(mutex_);
    ++bridge_calls_;
    return ToJava(StaticSlot(*ClassOf(cls), field));
  }

  void SetStatic(Ref cls, std::string_view field, const JavaValue& value) override {
    std::lock_guard lock(mutex_);
    ++bridge_calls_;
    auto converted = ToSim(value);
    // Only a field that already exists can be assigned here; StaticSlot throws for an unknown
    // name, whereas WriteStatic creates it.
    StaticSlot(*ClassOf(cls), field) = std::move(converted);
  }

  JavaValue Call(Ref object, std::string_view method, JavaArgs args) override {
    std::lock_guard lock(mutex_);
    ++bridge_calls_;
    auto target = ObjectOf(object);
    if (target->proxy_) {
      // The C++ side calling its own proxy: the values are already C++ ones.
      auto handler = target->proxy_;
      const std::string name(method);
      return Guarded([&] { return handler(name, args); });
    }
    return ToJava(RunMethod(target, method, ToSim(args)));
  }

  JavaValue Get(Ref object, std::string_view field) override {
    std::lock_guard lock(mutex_);
    ++bridge_calls_;
    auto target = ObjectOf(object);
    return ToJava(FieldSlot(*target, field));
  }

  void Set(Ref object, std::string_view field, const JavaValue& value) override {
    std::lock_guard lock(mutex_);
    ++bridge_calls_;
    auto target = ObjectOf(object);
    auto converted = ToSim(value);
    FieldSlot(*target, field) = std::move(converted);
  }

  Ref NewProxy(std::string_view interfaceName, JavaProxyHandler handler) override {
    std::lock_guard lock(mutex_);
    ++bridge_calls_;
    // A proxy gets no class definition. Call and Invoke test proxy_ before looking up methods, so
    // the handler receives every method name, "toString" included.
    auto proxy = std::make_shared<SimObject>();
    proxy->class_name_ = std::string(interfaceName);
    proxy->proxy_ = std::move(handler);
    proxy->id_ = next_object_id_++;
    Track(proxy);
    return Register(Entry{nullptr, std::move(proxy)});
  }

  Ref NewReference(Ref ref) override {
    std::lock_guard lock(mutex_);
    const auto it = refs_.find(ref);
    if (it == refs_.end()) return 0;
    // Register takes the entry by value, so the copy is complete before inserting into the table
    // can rehash it and invalidate the iterator. The new handle is independent: the old one can be
    // released without affecting it. An unknown handle yields 0, which is never issued because
    // numbering starts at 1.
    return Register(it->second);
  }

  void Release(Ref ref) noexcept override {
    // Releasing an unknown or already released handle does nothing. The entry is destroyed while
    // this lock is still held, so a handler that releases its own handles locks the mutex again on
    // the same thread.
    std::lock_guard lock(mutex_);
    const auto it = refs_.find(ref);
    if (it == refs_.end()) return;
    // The entry may hold the last reference to a proxy whose handler owns handles
    // of its own: it is destroyed after the table is consistent again.
    Entry doomed = std::move(it->second);
    refs_.erase(it);
  }

  // ---- the Java side's own operations ----

  std::shared_ptr<SimClassDef> Define(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = classes_.find(name);
    // A name that is already defined returns the existing definition, so a second DefineClass adds
    // to the class or replaces single members instead of starting afresh.
    if (it == classes_.end()) {
      auto def = std::make_shared<SimClassDef>();
      def->name = std::string(name);
      it = classes_.emplace(def->name, def).first;
    }
    return it->second;
  }

  void Remove(std::string_view name) {
    std::lock_guard lock(mutex_);
    // Only the lookup by name ends here. Handles and existing objects share ownership of the
    // definition and keep working with it.
    if (auto it = classes_.find(name); it != classes_.end()) classes_.erase(it);
  }

  bool Has(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return classes_.find(name) != classes_.end();
  }

  SimRef MakeObject(std::string_view className, std::vector<SimValue> args) {
    std::lock_guard lock(mutex_);
    return Construct(Class(className), std::move(args));
  }

  SimValue Invoke(const SimRef& target, std::string_view method, std::vector<SimValue> args) {
    std::lock_guard lock(mutex_);
    if (!target)
      throw JavaException(
          "java.lang.NullPointerException",
          "Attempt to invoke method '" + std::string(method) + "' on a null object reference");
    if (target->proxy_) {
      // Java calling a C++ proxy: object arguments become handles for the call only.
      std::vector<JavaValue> javaArgs;
      javaArgs.reserve(args.size());
      for (const auto& a : args) javaArgs.push_back(ToJava(a));
      auto handler = target->proxy_;
      const std::string name(method);
      auto result = Guarded([&] { return handler(name, javaArgs); });
      // Resolves a returned handle back to the object it stands for, so the Java side gets the
      // same object and not a copy. This has to happen while result still holds the handle.
      return ToSim(result);
    }
    return RunMethod(target, method, std::move(args));
  }

  SimValue StaticCall(std::string_view className, std::string_view method,
                      std::vector<SimValue> args) {
    std::lock_guard lock(mutex_);
    return RunStatic(*Class(className), method, std::move(args));
  }

  SimValue ReadStatic(std::string_view className, std::string_view field) {
    std::lock_guard lock(mutex_);
    return StaticSlot(*Class(className), field);
  }

  void WriteStatic(std::string_view className, std::string_view field, SimValue value) {
    std::lock_guard lock(mutex_);
    auto def = Class(className);
    def->staticFields[std::string(field)] = std::move(value);
  }

  std::size_t LiveReferences() const {
    std::lock_guard lock(mutex_);
    // Counts handles, not objects: class handles are included, and two handles to one object count
    // twice.
    return refs_.size();
  }

  std::uint64_t BridgeCalls() const { return bridge_calls_.load(); }

  // ---- the Java thread ----

  void Post(std::function<void()> task) {
    std::lock_guard lock(queue_mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    // The thread starts with the first task, and starting it under the queue lock ensures that
    // only one is created. Tasks posted after Shutdown has begun are dropped.
    if (!thread_.joinable()) thread_ = std::thread([this] { JavaThread(); });
    queue_cv_.notify_all();
  }

  bool WaitIdle(double timeoutSeconds) {
    std::unique_lock lock(queue_mutex_);
    // busy_ covers the task that has left the queue but is still running. A caller that holds the
    // VM lock, or is itself a task on the Java thread, keeps this condition false and waits until
    // the timeout, which returns false.
    return queue_cv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                              [this] { return queue_.empty() && !busy_; });
  }

  std::vector<std::string> TakeUncaught() {
    std::lock_guard lock(queue_mutex_);
    return std::exchange(uncaught_, {});
  }

  // Stops the Java thread (dropping what it had not started) and breaks the object
  // graph apart, so objects that point at each other are freed.
  void Shutdown() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(queue_mutex_);
      stopping_ = true;
      queue_cv_.notify_all();
    }
    // The join happens before the VM lock is taken below, since a running task needs that lock to
    // finish. The Java thread cannot join itself, so it is excluded.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    {
      std::lock_guard lock(queue_mutex_);
      // Unstarted tasks are moved out and destroyed without the queue lock, because whatever they
      // captured may call back into this backend when it is destroyed.
      dropped.swap(queue_);
    }
    dropped.clear();
    // These vectors hold strong references while the links are cut. If A and B point at each
    // other, clearing A's fields must not destroy B in the middle of the loop. They are declared
    // outside the locked block, so the final destruction happens after the VM lock is released.
    std::vector<std::shared_ptr<SimClassDef>> classes;
    std::vector<SimRef> objects;
    {
      std::lock_guard lock(mutex_);
      vm_ = nullptr;
      for (auto& [name, def] : classes_) classes.push_back(def);
      for (auto& weak : made_)
        if (auto o = weak.lock()) objects.push_back(std::move(o));
      made_.clear();
      for (auto& def : classes) {
        def->staticFields.clear();
        def->statics.clear();
        def->methods.clear();
        def->constructor = nullptr;
      }
      for (auto& o : objects) {
        o->fields.clear();
        o->state.reset();
        o->proxy_ = nullptr;
      }
    }
  }

 private:
  // One of the two pointers is set: cls for a class handle, object for an object handle. ClassOf
  // and ObjectOf use this to reject a handle of the wrong sort.
  struct Entry {
    std::shared_ptr<SimClassDef> cls;
    SimRef object;
  };

  SimJavaVm& Vm() const {
    if (!vm_) throw JavaException("java.lang.IllegalStateException", "the Java VM has shut down");
    return *vm_;
  }

  Ref Register(Entry entry) {
    // Numbers only count up, so a released handle fails its lookup instead of naming a newer
    // object.
    const Ref ref = next_ref_++;
    refs_.emplace(ref, std::move(entry));
    return ref;
  }

  std::shared_ptr<SimClassDef> Class(std::string_view name) const {
    const auto it = classes_.find(name);
    if (it == classes_.end())
      throw JavaException("java.lang.ClassNotFoundException", std::string(name));
    return it->second;
  }

  std::shared_ptr<SimClassDef> ClassOf(Ref ref) const {
    const auto it = refs_.find(ref);
    if (it == refs_.end() || !it->second.cls)
      throw JavaException("java.lang.IllegalArgumentException", "not a class reference");
    return it->second.cls;
  }

  SimRef ObjectOf(Ref ref) const {
    const auto it = refs_.find(ref);
    if (it == refs_.end() || !it->second.object)
      throw JavaException("java.lang.IllegalArgumentException", "not an object reference");
    return it->second.object;
  }

  void Track(const SimRef& object) {
    // Expired entries are cleared only when the list reaches prune_at_, which keeps the cost per
    // object low. With 64 entries of which 50 are alive, the next clearing comes at 100; with 10
    // alive it comes at 64 again.
    if (made_.size() >= prune_at_) {
      std::erase_if(made_, [](const std::weak_ptr<SimObject>& w) { return w.expired(); });
      prune_at_ = std::max<std::size_t>(64, made_.size() * 2);
    }
    made_.push_back(object);
  }

  SimRef Construct(const std::shared_ptr<SimClassDef>& def, std::vector<SimValue> args) {
    auto object = std::make_shared<SimObject>();
    object->class_name_ = def->name;
    object->def_ = def;
    object->id_ = next_object_id_++;
    object->fields = def->fieldDefaults;
    // Tracked before the constructor runs, so Shutdown can find the object even if the constructor
    // stored it somewhere and then threw.
    Track(object);
    if (def->constructor) {
      auto constructor = def->constructor;
      SimCall call(Vm(), args);
      Guarded([&] { constructor(*object, call); });
    } else if (!args.empty()) {
      throw JavaException("java.lang.NoSuchMethodError",
                          "no constructor of " + def->name + " takes " +
                              std::to_string(args.size()) + " arguments");
    }
    return object;
  }

  SimValue RunStatic(SimClassDef& def, std::string_view method, std::vector<SimValue> args) {
    const auto it = def.statics.find(method);
    if (it == def.statics.end())
      throw JavaException("java.lang.NoSuchMethodError",
                          "no static method \"" + std::string(method) + "\" in " + def.name);
    // Works on a copy because the method may redefine itself or its class while it runs, which
    // would destroy the function stored in the map. Construct and RunMethod copy for the same
    // reason.
    auto fn = it->second;
    SimCall call(Vm(), args);
    return Guarded([&] { return fn(call); });
  }

  SimValue RunMethod(const SimRef& target, std::string_view method, std::vector<SimValue> args) {
    SimMethod fn;
    if (target->def_) {
      if (auto it = target->def_->methods.find(method); it != target->def_->methods.end())
        fn = it->second;
    }
    if (!fn) {
      // Stands in when the class defines no toString of its own: the class name and the object's
      // id in hexadecimal, so id 26 of class demo.Item gives "demo.Item@1a".
      if (method == "toString" && args.empty()) {
        char id[32];
        std::snprintf(id, sizeof id, "@%llx", static_cast<unsigned long long>(target->id_));
        return target->class_name_ + id;
      }
      throw JavaException("java.lang.NoSuchMethodError",
                          "no method \"" + std::string(method) + "\" in " + target->class_name_);
    }
    SimCall call(Vm(), args);
    return Guarded([&] { return fn(*target, call); });
  }

  // The returned reference points into the map, so it may be used only while the VM lock is held.
  SimValue& StaticSlot(SimClassDef& def, std::string_view field) {
    const auto it = def.staticFields.find(field);
    if (it == def.staticFields.end())
      throw JavaException("java.lang.NoSuchFieldError",
                          "no static field \"" + std::string(field) + "\" in " + def.name);
    return it->second;
  }

  SimValue& FieldSlot(SimObject& object, std::string_view field) {
    const auto it = object.fields.find(field);
    if (it == object.fields.end())
      throw JavaException("java.lang.NoSuchFieldError",
                          "no field \"" + std::string(field) + "\" in " + object.class_name_);
    return it->second;
  }

  // An object handle is replaced by the object it names; other values pass unchanged. Handle 0 and
  // handles missing from the table throw.
  SimValue ToSim(const JavaValue& value) const {
    return std::visit(
        [this](const auto& v) -> SimValue {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, JavaObject>) {
            const auto ref = ReferenceOf(v);
            if (ref == 0)
              throw JavaException("java.lang.IllegalArgumentException",
                                  "a reference that does not belong to this VM");
            return ObjectOf(ref);
          } else {
            return v;
          }
        },
        value.storage());
  }

  std::vector<SimValue> ToSim(JavaArgs args) const {
    std::vector<SimValue> out;
    out.reserve(args.size());
    for (const auto& a : args) out.push_back(ToSim(a));
    return out;
  }

  // Every non-null object gets a fresh handle, so reading the same field twice adds two entries to
  // the table until they are released.
  JavaValue ToJava(const SimValue& value) {
    return std::visit(
        [this](const auto& v) -> JavaValue {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, SimRef>) {
            if (!v) return {};
            return WrapObject(Register(Entry{nullptr, v}));
          } else if constexpr (std::is_same_v<T, std::monostate>) {
            return {};
          } else {
            return v;
          }
        },
        value);
  }

  void JavaThread() {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
      queue_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping takes precedence over queued tasks; Shutdown discards what is left.
      if (stopping_) return;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      // The queue lock is given up before the VM lock is taken. A method that runs under the VM
      // lock may call Post, which takes the queue lock, so holding both here in the opposite order
      // could deadlock.
      lock.unlock();
      std::string failure;
      try {
        std::lock_guard vmLock(mutex_);
        task();
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown failure";
      }
      // The task's captures are destroyed before busy_ is cleared, so any handles they held are
      // gone once WaitIdle returns true. It also happens without the queue lock, in case a
      // destructor posts another task.
      task = nullptr;
      lock.lock();
      if (!failure.empty()) uncaught_.push_back(std::move(failure));
      busy_ = false;
      queue_cv_.notify_all();
    }
  }

  mutable std::recursive_mutex mutex_;
  SimJavaVm* vm_ = nullptr;
  std::map<std::string, std::shared_ptr<SimClassDef>, std::less<>> classes_;
  std::unordered_map<Ref, Entry> refs_;
  Ref next_ref_ = 1;
  std::uint64_t next_object_id_ = 1;
  // Weak, so tracking does not keep objects alive; Shutdown uses the list to find those still in
  // existence.
  std::vector<std::weak_ptr<SimObject>> made_;
  std::size_t prune_at_ = 64;
  std::atomic<std::uint64_t> bridge_calls_{0};

  // Guards the queue, both flags and the uncaught messages.
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::vector<std::string> uncaught_;
  std::thread thread_;
};

// ---- class builder ----

SimClass& SimClass::StaticMethod(std::string name, SimStaticMethod method) {
  std::lock_guard lock(backend_->mutex());
  // Like the other builder calls, this replaces a member already registered under the name.
  def_->statics[std::move(name)] = std::move(method);
  return *this;
}

SimClass& SimClass::StaticField(std::string name, SimValue value) {
  std::lock_guard lock(backend_->mutex());
  def_->staticFields[std::move(name)] = std::move(value);
  return *this;
}

SimClass& SimClass::Constructor(SimConstructor constructor) {
  std::lock_guard lock(backend_->mutex());
  def_->constructor = std::move(constructor);
  return *this;
}

SimClass& SimClass::Method(std::string name, SimMethod method) {
  std::lock_guard lock(backend_->mutex());
  def_->methods[std::move(name)] = std::move(method);
  return *this;
}

SimClass& SimClass::Field(std::string name, SimValue initial) {
  std::lock_guard lock(backend_->mutex());
  def_->fieldDefaults[std::move(name)] = std::move(initial);
  return *this;
}

// ---- the VM ----

SimJavaVm::SimJavaVm() : SimJavaVm(std::make_shared<SimBackend>()) {}

// The base class and sim_ share one backend. The base is initialised first and receives a copy, so
// the pointer may be moved into sim_ afterwards.
SimJavaVm::SimJavaVm(std::shared_ptr<SimBackend> backend)
    : JavaVm(backend), sim_(std::move(backend)) {
  sim_->Attach(this);
}

SimJavaVm::~SimJavaVm() {
  // The Java thread has to be stopped and the registered functions cleared before the Android
  // state goes, so that no task is running while it is destroyed.
  sim_->Shutdown();
  android_.reset();
}

SimClass SimJavaVm::DefineClass(std::string_view name) {
  return SimClass(sim_, sim_->Define(name));
}
void SimJavaVm::RemoveClass(std::string_view name) {
  sim_->Remove(name);
}
bool SimJavaVm::HasClass(std::string_view name) const {
  return sim_->Has(name);
}

SimRef SimJavaVm::NewObject(std::string_view className, std::vector<SimValue> args) {
  return sim_->MakeObject(className, std::move(args));
}

SimValue SimJavaVm::Invoke(const SimRef& target, std::string_view method,
                           std::vector<SimValue> args) {
  return sim_->Invoke(target, method, std::move(args));
}

SimValue SimJavaVm::CallStatic(std::string_view className, std::string_view method,
                               std::vector<SimValue> args) {
  return sim_->StaticCall(className, method, std::move(args));
}

SimValue SimJavaVm::GetStaticField(std::string_view className, std::string_view field) const {
  return sim_->ReadStatic(className, field);
}

void SimJavaVm::SetStaticField(std::string_view className, std::string_view field, SimValue value) {
  sim_->WriteStatic(className, field, std::move(value));
}

void SimJavaVm::RunOnJavaThread(std::function<void()> task) {
  sim_->Post(std::move(task));
}
bool SimJavaVm::WaitJavaThreadIdle(double timeoutSeconds) {
  return sim_->WaitIdle(timeoutSeconds);
}
std::vector<std::string> SimJavaVm::TakeUncaught() {
  return sim_->TakeUncaught();
}
std::size_t SimJavaVm::LiveReferences() const {
  return sim_->LiveReferences();
}
std::uint64_t SimJavaVm::BridgeCalls() const {
  return sim_->BridgeCalls();
}

SimAndroid& SimJavaVm::InstallAndroid(const AndroidSetup& setup) {
  // A second call builds the new Android before destroying the old one; references returned
  // earlier are then invalid.
  android_ = std::make_unique<SimAndroid>(*this, setup);
  return *android_;
}

}  // namespace zarnovel::platform::sim
