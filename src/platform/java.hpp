#pragma once
// The Java bridge as the engine offers it: Java classes by full name (static calls
// and fields, new objects), object references (calls, fields), proxies that implement
// a Java interface with a C++ handler, and Java exceptions surfacing as JavaException.
//
// Every reference (class, object, proxy) is a handle that owns exactly one reference on
// the Java side: copying a handle takes another one, destroying it releases its own, so
// a reference is released on every path, early returns and exceptions included. A handle
// that outlives its VM turns inert (calls fail, release does nothing) instead of dangling.
//
//   auto activity = engine.java().CurrentActivity();
//   auto info = activity.Call<JavaObject>("getPackageManager")
//                   .Call<JavaObject>("getPackageInfo",
//                   activity.Call<std::string>("getPackageName"), 0);
//   int code = info.Get<std::int32_t>("versionCode");

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zarnovel::platform {

// The engine's own activity class; its static field "currentActivity" is the running activity.
inline constexpr std::string_view kPlayerActivityClass = "com.zarnovel.engine.PlayerActivity";

// A Java exception thrown across the bridge. what() reads as Java prints a throwable:
// "java.lang.IllegalStateException: message", or the class name alone without a message.
class JavaException : public std::runtime_error {
 public:
  JavaException(std::string javaClass, std::string message);
  const std::string& javaClass() const noexcept { return java_class_; }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string java_class_;
  std::string message_;
};

class JavaValue;
class JavaObject;
class JavaRef;
using JavaArgs = std::span<const JavaValue>;
// Runs a call on a proxy: the Java method's name and its arguments; returns the result
// (a null value for void methods). May be called on any thread. Object arguments are
// valid during the call; copy a handle to keep one.
using JavaProxyHandler = std::function<JavaValue(const std::string& method, JavaArgs args)>;

// What a Java side implements (the simulated Android here, JNI in an Android build).
// References are opaque non-zero numbers; each one returned is owned by the caller.
class JavaBackend : public std::enable_shared_from_this<JavaBackend> {
 public:
  using Ref = std::uint64_t;
  virtual ~JavaBackend() = default;

  virtual Ref FindClass(std::string_view name) = 0;
  virtual Ref NewObject(Ref cls, JavaArgs args) = 0;
  virtual JavaValue CallStatic(Ref cls, std::string_view method, JavaArgs args) = 0;
  virtual JavaValue GetStatic(Ref cls, std::string_view field) = 0;
  virtual void SetStatic(Ref cls, std::string_view field, const JavaValue& value) = 0;
  virtual JavaValue Call(Ref object, std::string_view method, JavaArgs args) = 0;
  virtual JavaValue Get(Ref object, std::string_view field) = 0;
  virtual void Set(Ref object, std::string_view field, const JavaValue& value) = 0;
  virtual Ref NewProxy(std::string_view interfaceName, JavaProxyHandler handler) = 0;
  // Another reference to what `ref` refers to.
  virtual Ref NewReference(Ref ref) = 0;
  virtual void Release(Ref ref) noexcept = 0;

 protected:
  // A handle owning `ref`, for object values a backend hands back.
  JavaObject WrapObject(Ref ref);
  // The reference a handle holds, when it is one of this backend's (else 0).
  Ref ReferenceOf(const JavaRef& handle) const noexcept;
};

// Owns one reference; the common part of class and object handles.
class JavaRef {
 public:
  JavaRef() noexcept = default;
  JavaRef(const JavaRef& other);
  JavaRef(JavaRef&& other) noexcept;
  JavaRef& operator=(const JavaRef& other);
  JavaRef& operator=(JavaRef&& other) noexcept;
  ~JavaRef();

  void Reset() noexcept;
  bool IsNull() const noexcept { return ref_ == 0; }
  explicit operator bool() const noexcept { return ref_ != 0; }

 protected:
  JavaRef(std::weak_ptr<JavaBackend> backend, JavaBackend::Ref ref) noexcept
      : backend_(std::move(backend)), ref_(ref) {}
  // The backend for one operation on this reference; a null reference throws Java's
  // NullPointerException (worded by `what`), a VM that is gone IllegalStateException.
  std::shared_ptr<JavaBackend> Live(std::string_view what) const;
  JavaBackend::Ref ref() const noexcept { return ref_; }

 private:
  friend class JavaBackend;
  std::weak_ptr<JavaBackend> backend_;
  JavaBackend::Ref ref_ = 0;
};

// A reference to a Java object (a proxy included). A default handle is Java's null.
class JavaObject : public JavaRef {
 public:
  JavaObject() noexcept = default;

  // Calls an instance method; R is the result type (void, bool, std::int32_t, std::int64_t,
  // float, double, std::string, std::optional<std::string>, JavaObject, std::vector<std::string>
  // or JavaValue for the raw value).
  template <class R = void, class... A>
  R Call(std::string_view method, A&&... args) const;
  template <class R>
  R Get(std::string_view field) const;
  template <class V>
  void Set(std::string_view field, V&& value) const;

  JavaValue CallRaw(std::string_view method, JavaArgs args) const;
  JavaValue GetRaw(std::string_view field) const;
  void SetRaw(std::string_view field, const JavaValue& value) const;

 private:
  friend class JavaBackend;
  friend class JavaClass;
  friend class JavaVm;
  using JavaRef::JavaRef;
};

// One Java value as it crosses the bridge. Java strings travel as text.
class JavaValue {
 public:
  using Storage = std::variant<std::monostate, bool, std::int32_t, std::int64_t, float, double,
                               std::string, JavaObject, std::vector<std::string>>;

  JavaValue() = default;  // null
  JavaValue(std::nullptr_t) {}
  JavaValue(bool v) : v_(v) {}
  JavaValue(std::int32_t v) : v_(v) {}
  JavaValue(std::int64_t v) : v_(v) {}
  JavaValue(float v) : v_(v) {}
  JavaValue(double v) : v_(v) {}
  JavaValue(const char* v) : v_(std::string(v)) {}
  JavaValue(std::string v) : v_(std::move(v)) {}
  JavaValue(std::string_view v) : v_(std::string(v)) {}
  JavaValue(std::optional<std::string> v);  // nullopt is null
  JavaValue(JavaObject v);                  // a null handle is null
  JavaValue(std::vector<std::string> v) : v_(std::move(v)) {}

  bool IsNull() const noexcept { return std::holds_alternative<std::monostate>(v_); }
  const Storage& storage() const noexcept { return v_; }
  // "null", "boolean", "int", "long", "float", "double", "String", "Object" or "String[]".
  std::string_view TypeName() const noexcept;

  // Readers with Java's widening (int to long, float or double; long to float or double;
  // float to double). Another kind throws ClassCastException; a null String or array
  // NullPointerException (read std::optional<std::string> where null can come).
  template <class T>
  T As() const&;
  template <class T>
  T As() &&;

 private:
  Storage v_;
};

// A reference to a Java class.
class JavaClass : public JavaRef {
 public:
  JavaClass() noexcept = default;
  const std::string& name() const noexcept { return name_; }

  template <class R = void, class... A>
  R CallStatic(std::string_view method, A&&... args) const;
  template <class R>
  R GetStatic(std::string_view field) const;
  template <class V>
  void SetStatic(std::string_view field, V&& value) const;
  // A new instance through the constructor that takes these arguments.
  template <class... A>
  JavaObject New(A&&... args) const;

  JavaValue CallStaticRaw(std::string_view method, JavaArgs args) const;
  JavaValue GetStaticRaw(std::string_view field) const;
  void SetStaticRaw(std::string_view field, const JavaValue& value) const;
  JavaObject NewRaw(JavaArgs args) const;

 private:
  friend class JavaVm;
  JavaClass(std::weak_ptr<JavaBackend> backend, JavaBackend::Ref ref, std::string name) noexcept
      : JavaRef(std::move(backend), ref), name_(std::move(name)) {}
  std::string name_;
};

// The bridge the engine holds. Without a backend there is no Java side (desktop
// platforms other than Android): every class lookup throws ClassNotFoundException.
class JavaVm {
 public:
  JavaVm() = default;
  explicit JavaVm(std::shared_ptr<JavaBackend> backend) : backend_(std::move(backend)) {}
  virtual ~JavaVm();
  JavaVm(const JavaVm&) = delete;
  JavaVm& operator=(const JavaVm&) = delete;

  bool available() const noexcept { return backend_ != nullptr; }

  JavaClass FindClass(std::string_view name) const;
  template <class... A>
  JavaObject New(std::string_view className, A&&... args) const {
    return FindClass(className).New(std::forward<A>(args)...);
  }
  // An object implementing the Java interface `interfaceName` whose calls run `handler`.
  // The handler lives as long as any reference to the proxy, on either side.
  JavaObject NewProxy(std::string_view interfaceName, JavaProxyHandler handler) const;
  // The running activity: the player activity class's static "currentActivity";
  // a null handle when there is none.
  JavaObject CurrentActivity() const;

 protected:
  const std::shared_ptr<JavaBackend>& backend() const noexcept { return backend_; }

 private:
  std::shared_ptr<JavaBackend> backend_;
};

// ---- templates ----

namespace java_detail {

template <class T>
struct IsOptionalString : std::false_type {};
template <>
struct IsOptionalString<std::optional<std::string>> : std::true_type {};

template <class R>
R Convert(JavaValue&& value) {
  if constexpr (std::is_void_v<R>)
    return;
  else if constexpr (std::is_same_v<R, JavaValue>)
    return std::move(value);
  else
    return std::move(value).template As<R>();
}

template <class... A>
std::array<JavaValue, sizeof...(A)> Pack(A&&... args) {
  return {JavaValue(std::forward<A>(args))...};
}

}  // namespace java_detail

template <class R, class... A>
R JavaObject::Call(std::string_view method, A&&... args) const {
  const auto argv = java_detail::Pack(std::forward<A>(args)...);
  return java_detail::Convert<R>(CallRaw(method, argv));
}

template <class R>
R JavaObject::Get(std::string_view field) const {
  return java_detail::Convert<R>(GetRaw(field));
}

template <class V>
void JavaObject::Set(std::string_view field, V&& value) const {
  SetRaw(field, JavaValue(std::forward<V>(value)));
}

template <class R, class... A>
R JavaClass::CallStatic(std::string_view method, A&&... args) const {
  const auto argv = java_detail::Pack(std::forward<A>(args)...);
  return java_detail::Convert<R>(CallStaticRaw(method, argv));
}

template <class R>
R JavaClass::GetStatic(std::string_view field) const {
  return java_detail::Convert<R>(GetStaticRaw(field));
}

template <class V>
void JavaClass::SetStatic(std::string_view field, V&& value) const {
  SetStaticRaw(field, JavaValue(std::forward<V>(value)));
}

template <class... A>
JavaObject JavaClass::New(A&&... args) const {
  const auto argv = java_detail::Pack(std::forward<A>(args)...);
  return NewRaw(argv);
}

template <>
bool JavaValue::As<bool>() const&;
template <>
std::int32_t JavaValue::As<std::int32_t>() const&;
template <>
std::int64_t JavaValue::As<std::int64_t>() const&;
template <>
float JavaValue::As<float>() const&;
template <>
double JavaValue::As<double>() const&;
template <>
std::string JavaValue::As<std::string>() const&;
template <>
std::optional<std::string> JavaValue::As<std::optional<std::string>>() const&;
template <>
JavaObject JavaValue::As<JavaObject>() const&;
template <>
std::vector<std::string> JavaValue::As<std::vector<std::string>>() const&;

template <class T>
T JavaValue::As() && {
  if constexpr (std::is_same_v<T, JavaObject>) {
    if (auto* object = std::get_if<JavaObject>(&v_)) return std::move(*object);
  } else if constexpr (std::is_same_v<T, std::string> || java_detail::IsOptionalString<T>::value) {
    if (auto* text = std::get_if<std::string>(&v_)) return std::move(*text);
  }
  return static_cast<const JavaValue&>(*this).As<T>();
}

}  // namespace zarnovel::platform
