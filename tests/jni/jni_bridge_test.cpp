// The bridge over a real JVM: what only JNI can get wrong (signatures, strings through
// UTF-16, references, exceptions, threads). The Parts' Java-facing tests run over
// this backend too (ZV_JAVA=jvm); these cover the bridge's own contract.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kit/test_java.hpp"
#include "platform/java.hpp"
#include "platform/jni/jni_java.hpp"

namespace zarnovel {
namespace {

using platform::JavaClass;
using platform::JavaException;
using platform::JavaObject;
using platform::JavaValue;
using platform::jni::JniJavaVm;

constexpr std::string_view kProbe = "com.zarnovel.probe.Probe";
// The dollar sign is Java's binary name for a nested class; a dot there would name a different
// class.
constexpr std::string_view kListener = "com.zarnovel.probe.Probe$Listener";

class JniBridge : public ::testing::Test {
 protected:
  // Runs after the test body's handles are gone and before vm is destroyed, so any count above 0
  // is a reference that the test or the bridge leaked.
  void TearDown() override { EXPECT_EQ(vm.LiveReferences(), 0u); }
  JavaClass Probe() const { return vm.FindClass(kProbe); }
  JniJavaVm vm{testkit::TestJvmOptions()};
};

TEST_F(JniBridge, CallsChooseTheOverloadAndWidenAsJavaDoes) {
  const auto probe = Probe();
  // Both overloads get the same numbers, and the result tells which one ran: 5 comes from (int,
  // int), 1005 from (long, long).
  EXPECT_EQ(probe.CallStatic<std::int32_t>("add", 2, 3), 5);
  // (long, long) is the only overload that takes an int and a long.
  EXPECT_EQ(probe.CallStatic<std::int64_t>("add", 2, std::int64_t{3}), 1005);
  EXPECT_EQ(probe.CallStatic<std::int64_t>("add", std::int64_t{2}, std::int64_t{3}), 1005);
  EXPECT_DOUBLE_EQ(probe.CallStatic<double>("half", 3), 1.5);
  // A Java null must survive both ways: it comes back as a JavaValue and goes in again as an
  // argument.
  EXPECT_EQ(probe.CallStatic<std::string>("describe", probe.CallStatic<JavaValue>("nothing")),
            "null");
  const auto object = probe.New("p");
  EXPECT_EQ(probe.CallStatic<std::string>("describe", object), "Probe");
  EXPECT_EQ(probe.CallStatic<std::string>("describe", "text"), "String");
  // The cached signature serves the next call: the same results again.
  EXPECT_EQ(probe.CallStatic<std::int32_t>("add", 40, 2), 42);
}

TEST_F(JniBridge, ObjectsFieldsAndReferences) {
  const auto probe = Probe();
  EXPECT_EQ(vm.LiveReferences(), 1u);
  {
    const auto object = probe.New("ada");
    EXPECT_EQ(object.Call<std::string>("greet", "bob"), "ada greets bob");
    const auto self = object.Call<JavaObject>("self");
    const auto copy = self;  // NOLINT(performance-unnecessary-copy-initialization)
    // The class, object, self and copy make 4. Copying a handle takes a reference of its own,
    // though object, self and copy all name one Java object.
    EXPECT_EQ(vm.LiveReferences(), 4u);
    object.Call("addTo", 5);
    self.Call("addTo", 6);
    // 5 was added through one handle and 6 through another, so 11 read through the third shows
    // that they share the object.
    EXPECT_EQ(copy.Get<std::int64_t>("total"), 11);
    object.Set("label", "eve");
    EXPECT_EQ(self.Get<std::string>("label"), "eve");
    EXPECT_EQ(probe.New().Get<std::string>("label"), "unnamed");
  }
  EXPECT_EQ(vm.LiveReferences(), 1u);
  probe.SetStatic("counter", 9);
  EXPECT_EQ(probe.GetStatic<std::int32_t>("counter"), 9);
  // The static belongs to the class in the process's one JVM and outlives this test, so it is not
  // left at 9.
  probe.SetStatic("counter", 7);
  EXPECT_EQ(probe.CallStatic<std::vector<std::string>>("split", "a,b,c"),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(probe.CallStatic<std::int32_t>("count", std::vector<std::string>{"x", "y"}), 2);
  // A null String reads as an empty optional, distinct from an empty string.
  EXPECT_FALSE(probe.CallStatic<std::optional<std::string>>("nothing"));
}

TEST_F(JniBridge, StringsCrossAsUtf16) {
  const auto probe = Probe();
  struct Case {
    std::string in;
    std::string back;       // what comes back from Java
    std::string javaUnits;  // what Java holds, in UTF-16 units
  };
  // JNI's own "modified UTF-8" differs from real UTF-8 for exactly the first two inputs:
  // characters beyond U+FFFF and the zero character. U+1F600 less 0x10000 is 0xF600; its upper ten
  // bits give d83d, its lower ten de00. The zero case passes its length, as a plain literal would
  // end at the zero.
  const Case cases[] = {
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "d83d de00"},  // an emoji, outside the basic plane
      {std::string("a\0b", 3), std::string("a\0b", 3), "61 0 62"},
      {"\xC3\xA7", "\xC3\xA7", "e7"},
      {"\xFF", "\xEF\xBF\xBD", "fffd"},  // ill-formed UTF-8 arrives as U+FFFD
  };
  for (const auto& c : cases) {
    // The round trip alone would miss two conversions whose errors cancel out, so hex also checks
    // the units that Java holds.
    EXPECT_EQ(probe.CallStatic<std::string>("echo", c.in), c.back);
    EXPECT_EQ(probe.CallStatic<std::string>("hex", c.in), c.javaUnits);
  }
  // A lone surrogate from Java reads as U+FFFD: C++ only sees well-formed UTF-8.
  EXPECT_EQ(probe.CallStatic<std::string>("loneSurrogate"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(JniBridge, BadInputIsAJavaExceptionNeverACrash) {
  struct Case {
    const char* what;
    std::function<void(const JavaClass&)> run;
    const char* javaClass;
    const char* message;  // empty: any
  };
  // Each case must throw exactly the named Java class. They cover failed lookups, exceptions
  // thrown by Java code itself, and values that a field or a proxy cannot take.
  const Case cases[] = {
      {"missing class", [this](const JavaClass&) { vm.FindClass("com.zarnovel.probe.Nope"); },
       "java.lang.ClassNotFoundException", "com.zarnovel.probe.Nope"},
      {"missing method", [](const JavaClass& p) { p.CallStatic("nope"); },
       "java.lang.NoSuchMethodError", ""},
      {"wrong argument type", [](const JavaClass& p) { p.CallStatic("echo", 5); },
       "java.lang.NoSuchMethodError", ""},
      {"static as instance", [](const JavaClass& p) { p.New().Call("add", 1, 2); },
       "java.lang.NoSuchMethodError", ""},
      {"method throws", [](const JavaClass& p) { p.CallStatic("fail", "broken"); },
       "java.lang.IllegalStateException", "broken"},
      {"throws without message", [](const JavaClass& p) { p.CallStatic("failPlain"); },
       "java.lang.UnsupportedOperationException", ""},
      {"constructor throws", [](const JavaClass& p) { p.New(""); },
       "java.lang.IllegalArgumentException", "an empty label"},
      {"missing field", [](const JavaClass& p) { p.GetStatic<int>("nope"); },
       "java.lang.NoSuchFieldError", ""},
      {"field of the wrong type", [](const JavaClass& p) { p.SetStatic("counter", "x"); },
       "java.lang.IllegalArgumentException", ""},
      {"final field", [](const JavaClass& p) { p.SetStatic("NAME", "x"); },
       "java.lang.IllegalAccessException", ""},
      {"null into a primitive", [](const JavaClass& p) { p.SetStatic("counter", nullptr); },
       "java.lang.IllegalArgumentException", ""},
      {"interface that is not one",
       [this](const JavaClass&) {
         vm.NewProxy(kProbe, [](const std::string&, platform::JavaArgs) { return JavaValue(); });
       },
       "java.lang.IllegalArgumentException", ""},
  };
  const auto probe = Probe();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only JavaException is caught here. Any other C++ exception leaves the loop and fails the
    // test.
    try {
      c.run(probe);
      ADD_FAILURE() << "no exception";
    } catch (const JavaException& e) {
      EXPECT_EQ(e.javaClass(), c.javaClass);
      // Where the message is left empty, its wording is not part of the contract and only the
      // class is compared.
      if (*c.message) {
        EXPECT_EQ(e.message(), c.message);
      }
    }
    // Only probe may remain: a failing call has to release whatever it took before it threw, such
    // as the new object in "static as instance".
    EXPECT_EQ(vm.LiveReferences(), 1u);
  }
  EXPECT_EQ(probe.CallStatic<std::int32_t>("add", 1, 1), 2);  // the VM carries on
}

TEST_F(JniBridge, ProxyCallsArriveOnJavaThreadsAndFailuresStayInJava) {
  const auto probe = Probe();
  const auto main = std::this_thread::get_id();
  // Atomic because a Java thread writes it. mode can be a plain int: it changes only between
  // calls, when no callback is running.
  std::atomic<bool> onOtherThread{false};
  int mode = 0;
  // The handler captures locals by reference. They are declared before the listener and so outlive
  // it.
  const auto listener =
      vm.NewProxy(kListener, [&](const std::string& method, platform::JavaArgs args) -> JavaValue {
        onOtherThread = std::this_thread::get_id() != main;
        if (mode == 1) throw JavaException("java.lang.IllegalArgumentException", "refused");
        if (mode == 2) throw std::runtime_error("native trouble");
        if (mode == 3) throw JavaException("no such \xC3\xA7lass", "odd");
        // The sum proves that the method name and both arguments arrived. The emoji call below
        // gives 4 UTF-8 bytes + 1 + a 7-letter method name = 12; "abc" gives 7 + 3 + the 2 that
        // Java passes = 12.
        return static_cast<std::int32_t>(method.size() + args[0].As<std::string>().size() +
                                         args[1].As<std::int32_t>());
      });
  EXPECT_EQ(probe.CallStatic<std::string>("callOnJavaThread", listener, "abc"), "12");
  EXPECT_TRUE(onOtherThread);
  EXPECT_EQ(probe.CallStatic<std::int32_t>("callHere", listener, "\xF0\x9F\x98\x80", 1), 12);
  // A JavaException from the handler reaches Java as the class it names, with its message; another
  // C++ exception becomes a RuntimeException.
  mode = 1;
  EXPECT_EQ(probe.CallStatic<std::string>("callOnJavaThread", listener, "x"),
            "java.lang.IllegalArgumentException: refused");
  mode = 2;
  EXPECT_EQ(probe.CallStatic<std::string>("callOnJavaThread", listener, "x"),
            "java.lang.RuntimeException: native trouble");
  mode = 3;  // a class name Java cannot have: a RuntimeException that names it
  EXPECT_EQ(probe.CallStatic<std::string>("callOnJavaThread", listener, "x"),
            "java.lang.RuntimeException: no such \xC3\xA7lass: odd");
  // On the calling thread the failure crosses twice: from the C++ handler into Java, and through
  // callHere back into C++, where it arrives as a JavaException.
  mode = 2;
  try {
    probe.CallStatic<std::int32_t>("callHere", listener, "x", 1);
    ADD_FAILURE() << "no exception";
  } catch (const JavaException& e) {
    EXPECT_EQ(e.javaClass(), "java.lang.RuntimeException");
    EXPECT_EQ(e.message(), "native trouble");
  }
}

TEST_F(JniBridge, AListenerLivesWhileJavaHoldsItAndFailsCleanlyAfterItsBridgeIsGone) {
  {
    JniJavaVm other(testkit::TestJvmOptions());
    auto listener = other.NewProxy(
        kListener, [](const std::string&, platform::JavaArgs) { return std::int32_t{5}; });
    // Java stores the listener in a static, so from here on it is reachable without any C++
    // handle.
    other.FindClass(kProbe).CallStatic("keep", listener);
    listener.Reset();
    // Java's own hold on the listener is not counted; only handles on the C++ side are.
    EXPECT_EQ(other.LiveReferences(), 0u);
    // Called through vm, yet answered by the handler of other: both bridges work on the same JVM
    // and see the same statics.
    EXPECT_EQ(Probe().CallStatic<std::string>("callKept", "x"), "5");
  }
  EXPECT_EQ(Probe().CallStatic<std::string>("callKept", "x"),
            "java.lang.IllegalStateException: the native side of this listener is gone");
  // Empties the static, or the dead listener would stay there for later tests in this process.
  Probe().CallStatic("forget");
}

TEST_F(JniBridge, NativeThreadsAttachAndDetach) {
  const auto threads = vm.FindClass("java.lang.Thread");
  // Taken through a call from this thread, so the baseline already includes it.
  const auto before = threads.CallStatic<std::int32_t>("activeCount");
  for (int i = 0; i < 20; ++i) {
    // Joined at once, so each thread has ended before the next starts. Threads that stayed
    // attached would raise the final count, by up to 20.
    std::thread([this] {
      EXPECT_EQ(vm.FindClass(kProbe).CallStatic<std::int32_t>("add", 20, 22), 42);
    }).join();
  }
  // Each native thread left the VM when it ended.
  EXPECT_EQ(threads.CallStatic<std::int32_t>("activeCount"), before);
}

// Native threads resolving and calling at once while Java threads call a proxy back:
// the member caches and the reference count are shared by all of them.
TEST_F(JniBridge, ConcurrencyOfNativeAndJavaThreadsSharesTheCaches) {
  std::atomic<int> callbacks{0};
  // callOnJavaThread passes 2 as the number, so each answer below must be "3".
  const auto listener = vm.NewProxy(kListener, [&](const std::string&, platform::JavaArgs args) {
    callbacks.fetch_add(1);
    return JavaValue(args[1].As<std::int32_t>() + 1);
  });
  std::vector<std::thread> threads;
  // Workers only count mismatches; the checks come after the joins, when no thread writes any
  // more.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Looked up anew in each round, so that class lookups also run against each other, not
        // just calls.
        const auto probe = vm.FindClass(kProbe);
        if (probe.CallStatic<std::int32_t>("add", t, i) != t + i) ++wrong;
        if (probe.New("t").Call<std::string>("greet", "x") != "t greets x") ++wrong;
        if (probe.CallStatic<std::string>("callOnJavaThread", listener, "x") != "3") ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // 4 threads with 50 rounds each, and one callback per round.
  EXPECT_EQ(callbacks.load(), 200);
  EXPECT_EQ(vm.LiveReferences(), 1u);  // the listener alone
}

}  // namespace
}  // namespace zarnovel
