/*
 * Implements the handles, values and entry points of the Java bridge on top of a JavaBackend.
 * JavaVm obtains classes and proxies from the backend and wraps each reference in a handle; an
 * operation on a handle goes through Live, which checks the reference and the backend before
 * forwarding. Results come back as JavaValue, which the As readers turn into C++ types or reject
 * with a JavaException. Handles hold the backend weakly, so they do not keep it alive.
 */
#include "platform/java.hpp"

#include <string>

namespace zarnovel::platform {
namespace {

std::string ThrowableText(const std::string& javaClass, const std::string& message) {
  return message.empty() ? javaClass : javaClass + ": " + message;
}

// Raises the error for a failed As: null gives NullPointerException, another kind
// ClassCastException. It does not return, so the readers need no return after it.
[[noreturn]] void CannotRead(const JavaValue& value, std::string_view wanted) {
  if (value.IsNull())
    throw JavaException("java.lang.NullPointerException",
                        "null where a " + std::string(wanted) + " was expected");
  throw JavaException("java.lang.ClassCastException",
                      std::string(value.TypeName()) + " cannot be read as " + std::string(wanted));
}

}  // namespace

// The base class is initialised first, so the what() text is built before both strings are moved
// into the members.
JavaException::JavaException(std::string javaClass, std::string message)
    : std::runtime_error(ThrowableText(javaClass, message)),
      java_class_(std::move(javaClass)),
      message_(std::move(message)) {}

// ---- references ----

JavaObject JavaBackend::WrapObject(Ref ref) {
  if (ref == 0) return {};
  return JavaObject(weak_from_this(), ref);
}

JavaBackend::Ref JavaBackend::ReferenceOf(const JavaRef& handle) const noexcept {
  // An expired backend locks to null, which never equals `this`, so dead handles and handles of
  // another backend both give 0.
  if (handle.ref_ == 0 || handle.backend_.lock().get() != this) return 0;
  return handle.ref_;
}

JavaRef::JavaRef(const JavaRef& other) : backend_(other.backend_) {
  if (other.ref_ == 0) return;
  // When the backend is gone the copy stays at ref_ 0, so it is null even though the source handle
  // is not.
  if (auto backend = backend_.lock()) ref_ = backend->NewReference(other.ref_);
}

// Zeroing the source leaves its destructor nothing to release, so the reference keeps a single
// owner.
JavaRef::JavaRef(JavaRef&& other) noexcept
    : backend_(std::move(other.backend_)), ref_(std::exchange(other.ref_, 0)) {}

JavaRef& JavaRef::operator=(const JavaRef& other) {
  if (this != &other) {
    // The new reference is taken before the old one is released; if taking it throws, this handle
    // is unchanged.
    JavaRef copy(other);
    *this = std::move(copy);
  }
  return *this;
}

JavaRef& JavaRef::operator=(JavaRef&& other) noexcept {
  // Without this test a self-move would release the handle's own reference.
  if (this != &other) {
    Reset();
    backend_ = std::move(other.backend_);
    ref_ = std::exchange(other.ref_, 0);
  }
  return *this;
}

JavaRef::~JavaRef() {
  Reset();
}

void JavaRef::Reset() noexcept {
  // ref_ is cleared before the release, so a second Reset, or the destructor after one, releases
  // nothing.
  if (const auto ref = std::exchange(ref_, 0); ref != 0) {
    if (auto backend = backend_.lock()) backend->Release(ref);
  }
  backend_.reset();
}

// The returned shared_ptr keeps the backend alive until the caller's operation is finished. The
// null check comes first, so a null handle reports NullPointerException whatever the state of the
// VM.
std::shared_ptr<JavaBackend> JavaRef::Live(std::string_view what) const {
  if (ref_ == 0)
    throw JavaException("java.lang.NullPointerException",
                        "Attempt to " + std::string(what) + " on a null object reference");
  auto backend = backend_.lock();
  if (!backend)
    throw JavaException("java.lang.IllegalStateException",
                        "the Java VM of this reference has shut down");
  return backend;
}

JavaValue JavaObject::CallRaw(std::string_view method, JavaArgs args) const {
  // The text passed to Live completes its null message: "Attempt to invoke method 'x' on a null
  // object reference".
  return Live("invoke method '" + std::string(method) + "'")->Call(ref(), method, args);
}

JavaValue JavaObject::GetRaw(std::string_view field) const {
  return Live("read from field '" + std::string(field) + "'")->Get(ref(), field);
}

void JavaObject::SetRaw(std::string_view field, const JavaValue& value) const {
  Live("write to field '" + std::string(field) + "'")->Set(ref(), field, value);
}

JavaValue JavaClass::CallStaticRaw(std::string_view method, JavaArgs args) const {
  return Live("invoke static method '" + std::string(method) + "'")
      ->CallStatic(ref(), method, args);
}

JavaValue JavaClass::GetStaticRaw(std::string_view field) const {
  return Live("read from static field '" + std::string(field) + "'")->GetStatic(ref(), field);
}

void JavaClass::SetStaticRaw(std::string_view field, const JavaValue& value) const {
  Live("write to static field '" + std::string(field) + "'")->SetStatic(ref(), field, value);
}

JavaObject JavaClass::NewRaw(JavaArgs args) const {
  auto backend = Live("construct an instance");
  const auto object = backend->NewObject(ref(), args);
  // The handle takes over the reference from NewObject and releases it later; no extra one is
  // taken.
  return JavaObject(backend, object);
}

// ---- the VM ----

JavaVm::~JavaVm() = default;

JavaClass JavaVm::FindClass(std::string_view name) const {
  if (!backend_)
    throw JavaException("java.lang.ClassNotFoundException",
                        std::string(name) + " (no Java bridge on this platform)");
  const auto ref = backend_->FindClass(name);
  return JavaClass(backend_, ref, std::string(name));
}

JavaObject JavaVm::NewProxy(std::string_view interfaceName, JavaProxyHandler handler) const {
  if (!backend_)
    throw JavaException("java.lang.ClassNotFoundException",
                        std::string(interfaceName) + " (no Java bridge on this platform)");
  // Rejects an empty std::function here, before the backend could be asked to call it.
  if (!handler) throw JavaException("java.lang.IllegalArgumentException", "proxy without handler");
  const auto ref = backend_->NewProxy(interfaceName, std::move(handler));
  return JavaObject(backend_, ref);
}

JavaObject JavaVm::CurrentActivity() const {
  // A null field value becomes a null handle in As<JavaObject>, while a missing backend makes
  // FindClass throw.
  return FindClass(kPlayerActivityClass).GetStatic<JavaObject>("currentActivity");
}

// ---- values ----

JavaValue::JavaValue(std::optional<std::string> v) {
  if (v) v_ = std::move(*v);
}

JavaValue::JavaValue(JavaObject v) {
  // Storing a null handle as the empty alternative keeps IsNull to a single test, so an Object
  // value never holds a null handle when built here.
  if (!v.IsNull()) v_ = std::move(v);
}

std::string_view JavaValue::TypeName() const noexcept {
  // The case numbers follow the order of alternatives in Storage; reordering the variant means
  // changing them too.
  switch (v_.index()) {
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
      return "Object";
    default:
      return "String[]";
  }
}

template <>
bool JavaValue::As<bool>() const& {
  if (auto* v = std::get_if<bool>(&v_)) return *v;
  CannotRead(*this, "boolean");
}

template <>
std::int32_t JavaValue::As<std::int32_t>() const& {
  // Only an exact int is accepted. A long holding 5 is refused with "long cannot be read as int",
  // as there is no narrowing.
  if (auto* v = std::get_if<std::int32_t>(&v_)) return *v;
  CannotRead(*this, "int");
}

template <>
std::int64_t JavaValue::As<std::int64_t>() const& {
  if (auto* v = std::get_if<std::int64_t>(&v_)) return *v;
  // An int widens to long without loss.
  if (auto* v = std::get_if<std::int32_t>(&v_)) return *v;
  CannotRead(*this, "long");
}

template <>
float JavaValue::As<float>() const& {
  if (auto* v = std::get_if<float>(&v_)) return *v;
  // Widening to float can round: the int 16777217 reads as 16777216. A stored double is not
  // accepted.
  if (auto* v = std::get_if<std::int32_t>(&v_)) return static_cast<float>(*v);
  if (auto* v = std::get_if<std::int64_t>(&v_)) return static_cast<float>(*v);
  CannotRead(*this, "float");
}

template <>
double JavaValue::As<double>() const& {
  if (auto* v = std::get_if<double>(&v_)) return *v;
  if (auto* v = std::get_if<float>(&v_)) return *v;
  if (auto* v = std::get_if<std::int32_t>(&v_)) return *v;
  if (auto* v = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*v);
  CannotRead(*this, "double");
}

template <>
std::string JavaValue::As<std::string>() const& {
  if (auto* v = std::get_if<std::string>(&v_)) return *v;
  CannotRead(*this, "String");
}

template <>
std::optional<std::string> JavaValue::As<std::optional<std::string>>() const& {
  // Only null becomes nullopt; a value of another kind still throws through As<std::string>.
  if (IsNull()) return std::nullopt;
  return As<std::string>();
}

template <>
JavaObject JavaValue::As<JavaObject>() const& {
  if (IsNull()) return {};
  // Returns a copy of the handle, which takes its own reference. The rvalue form of As moves the
  // handle out instead.
  if (auto* v = std::get_if<JavaObject>(&v_)) return *v;
  CannotRead(*this, "Object");
}

template <>
std::vector<std::string> JavaValue::As<std::vector<std::string>>() const& {
  // A null array throws NullPointerException rather than reading as an empty vector.
  if (auto* v = std::get_if<std::vector<std::string>>(&v_)) return *v;
  CannotRead(*this, "String[]");
}

}  // namespace zarnovel::platform
