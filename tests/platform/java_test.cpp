/*
 * Exercises a Java bridge from C++ against a simulated VM, then a simulated Android device built
 * on the same bridge. Handles to classes and objects count as live references in the VM, and both
 * fixtures expect that count to be zero at teardown, so a test must not leave a handle behind on
 * either thread. Failures on the Java side surface as JavaException, which JavaFailure checks by
 * class before returning the message. Work posted to the Java thread runs later, so tests wait for
 * WaitJavaThreadIdle before reading its results. The Android tests call through the engine's
 * JavaVm and set the device's state through AndroidControl.
 */
#include "platform/java.hpp"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "kit/test_platform.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"

namespace zarnovel::platform {
namespace {

using sim::SimCall;
using sim::SimJavaVm;
using sim::SimObject;
using sim::SimRef;
using sim::SimValue;

// Expects `f` to throw a JavaException of `javaClass`; returns its message.
std::string JavaFailure(const std::function<void()>& f, const std::string& javaClass) {
  // Only JavaException is caught here. Anything else that `f` throws leaves this function and
  // fails the test in gtest's own handler.
  try {
    f();
  } catch (const JavaException& e) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void, and the message is still returned when the class is wrong.
    EXPECT_EQ(e.javaClass(), javaClass) << e.what();
    return e.message();
  }
  // Reached only when `f` returned normally. The empty string returned next then fails a caller's
  // comparison with an expected message as well.
  ADD_FAILURE() << "no " << javaClass;
  return {};
}

// A VM with a small class of the kind tests and hosts define, and the leak check:
// every test ends with no reference left on the C++ side.
class JavaBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vm.DefineClass("com.example.Counter")
        .StaticField("VERSION", std::int32_t{1})
        .StaticMethod("echo", [](SimCall& call) -> SimValue { return call[0]; })
        .StaticMethod("kind",
                      [](SimCall& call) -> SimValue {
                        // Indexed by the alternative a SimValue holds, so the order has to match
                        // the order of its alternatives: index 0 is null, index 2 is int, index 8
                        // is Object. Reordering either side alone makes "kind" answer with the
                        // wrong name.
                        static constexpr const char* names[] = {"null",   "boolean",  "int",
                                                                "long",   "float",    "double",
                                                                "String", "String[]", "Object"};
                        return names[call[0].index()];
                      })
        .Field("count", std::int32_t{0})
        .Constructor([](SimObject& self, SimCall& call) {
          // The argument is optional: New(10) starts the count at 10, while New() leaves the 0
          // that Field declared.
          if (call.size() > 0) self.fields["count"] = call.Int(0);
        })
        .Method("add",
                [](SimObject& self, SimCall& call) -> SimValue {
                  const auto next = sim::AsInt(self.fields["count"]) + call.Int(0);
                  self.fields["count"] = next;
                  return next;
                })
        .Method("self", [](SimObject& self, SimCall&) -> SimValue { return self.Self(); })
        .Method("fail", [](SimObject&, SimCall& call) -> SimValue {
          // Two ways to fail, for the two paths through the bridge: a JavaException arrives at the
          // caller with its own class, while another C++ exception arrives as
          // java.lang.RuntimeException carrying its text.
          if (call.Bool(0)) throw JavaException("java.io.IOException", "disk gone");
          throw std::runtime_error("plain C++ failure");
        });
  }
  void TearDown() override {
    // gtest calls TearDown after the test body has returned, so the body's local handles are
    // already destroyed, while `vm` is still alive to be asked.
    EXPECT_EQ(vm.LiveReferences(), 0u);
    // A test that makes a Java-thread task throw on purpose has to call TakeUncaught itself, which
    // empties the record, or it fails here.
    EXPECT_TRUE(vm.TakeUncaught().empty());
  }

  // A member rather than a local of the tests, so it outlives the handles they create.
  SimJavaVm vm;
};

TEST_F(JavaBridgeTest, ClassesObjectsAndFieldsKeepTheirState) {
  const auto cls = vm.FindClass("com.example.Counter");
  EXPECT_EQ(cls.name(), "com.example.Counter");
  EXPECT_EQ(cls.GetStatic<std::int32_t>("VERSION"), 1);
  cls.SetStatic("VERSION", 2);
  // The class is looked up afresh to show that the static value lives in the VM and not in the
  // handle that wrote it.
  EXPECT_EQ(vm.FindClass("com.example.Counter").GetStatic<std::int32_t>("VERSION"), 2);

  const auto a = cls.New(10);
  const auto b = cls.New();
  EXPECT_EQ(a.Call<std::int32_t>("add", 5), 15);
  EXPECT_EQ(a.Call<std::int32_t>("add", 1), 16);
  EXPECT_EQ(b.Call<std::int32_t>("add", 1), 1);  // each object has its own state
  EXPECT_EQ(a.Get<std::int32_t>("count"), 16);
  a.Set("count", 100);
  // Set and "add" work on the same field: 100 written from C++ plus 1 added by the method gives
  // 101.
  EXPECT_EQ(a.Call<std::int32_t>("add", 1), 101);

  // A method returning `this` hands back a reference to the same object.
  const auto again = a.Call<JavaObject>("self");
  // Continues from a's 101, so 102 shows that `again` refers to a and not to a copy of it.
  EXPECT_EQ(again.Call<std::int32_t>("add", 1), 102);
  EXPECT_EQ(vm.LiveReferences(), 4u);  // class, a, b, again
}

TEST_F(JavaBridgeTest, ValuesCrossTheBridgeUnchanged) {
  const auto cls = vm.FindClass("com.example.Counter");
  const auto object = cls.New();
  // Pairs a value with the name "kind" must report for it, so the check covers what the Java side
  // received and not only what came back.
  struct Case {
    JavaValue value;
    std::string_view kind;
  };
  // The C++ type picks the Java kind, not the size of the number: 4194304 would fit in an int, yet
  // it has to arrive as a long because it is passed as std::int64_t.
  const std::vector<Case> cases = {
      {JavaValue(), "null"},     {true, "boolean"},
      {std::int32_t{-7}, "int"}, {std::int64_t{4194304}, "long"},
      {1.5f, "float"},           {2.25, "double"},
      {"çğış ⏎", "String"},      {std::vector<std::string>{"a", "b"}, "String[]"},
      {object, "Object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(cls.CallStatic<std::string>("kind", c.value), c.kind);
    const auto back = cls.CallStatic<JavaValue>("echo", c.value);
    // Compares only the kind of the echoed value; the contents are compared by the separate checks
    // after the loop.
    EXPECT_EQ(back.TypeName(), c.value.TypeName());
  }
  EXPECT_EQ(cls.CallStatic<std::string>("echo", "çğış ⏎"), "çğış ⏎");
  // 2 to the power of 40 does not fit in 32 bits, so a conversion through int on either way would
  // change the number.
  EXPECT_EQ(cls.CallStatic<std::int64_t>("echo", std::int64_t{1} << 40), std::int64_t{1} << 40);
  EXPECT_EQ(cls.CallStatic<std::vector<std::string>>("echo", std::vector<std::string>{"x"}),
            std::vector<std::string>{"x"});
  // An object passed to Java and back is the same object.
  EXPECT_EQ(cls.CallStatic<JavaObject>("echo", object).Call<std::int32_t>("add", 3), 3);
  // The addition went through the echoed handle and is read through the original one: 0 + 3 = 3.
  EXPECT_EQ(object.Get<std::int32_t>("count"), 3);
  // Null is a legal result when the caller asks for an optional or for an object handle. Asking
  // for a plain std::string or int throws instead, as the next test shows.
  EXPECT_FALSE(cls.CallStatic<std::optional<std::string>>("echo", nullptr).has_value());
  EXPECT_TRUE(cls.CallStatic<JavaObject>("echo", nullptr).IsNull());
}

TEST_F(JavaBridgeTest, ReadingAValueAsAnotherKindFollowsJava) {
  struct Case {
    const char* name;
    std::function<void()> read;
    const char* javaClass;  // nullptr: the read succeeds
  };
  // Widening is allowed and narrowing is refused whatever the number is: a long holding 3 still
  // throws when read as an int. Null throws NullPointerException rather than ClassCastException,
  // unless the type asked for can express absence.
  const std::vector<Case> cases = {
      {"int widens to long", [] { EXPECT_EQ(JavaValue(std::int32_t{3}).As<std::int64_t>(), 3); },
       nullptr},
      {"int widens to double", [] { EXPECT_EQ(JavaValue(std::int32_t{3}).As<double>(), 3.0); },
       nullptr},
      {"long does not narrow to int", [] { (void)JavaValue(std::int64_t{3}).As<std::int32_t>(); },
       "java.lang.ClassCastException"},
      {"a number is not a String", [] { (void)JavaValue(std::int32_t{3}).As<std::string>(); },
       "java.lang.ClassCastException"},
      {"a String is not an Object", [] { (void)JavaValue("x").As<JavaObject>(); },
       "java.lang.ClassCastException"},
      {"null is no String", [] { (void)JavaValue().As<std::string>(); },
       "java.lang.NullPointerException"},
      {"null is no int", [] { (void)JavaValue().As<std::int32_t>(); },
       "java.lang.NullPointerException"},
      {"null is an absent optional String",
       [] { EXPECT_FALSE(JavaValue().As<std::optional<std::string>>()); }, nullptr},
      {"an absent optional travels as null",
       [] { EXPECT_TRUE(JavaValue(std::optional<std::string>()).IsNull()); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows without a class carry their own value check inside `read`, so here it is enough that
    // nothing is thrown.
    if (c.javaClass)
      JavaFailure(c.read, c.javaClass);
    else
      EXPECT_NO_THROW(c.read());
  }
}

TEST_F(JavaBridgeTest, FailuresSurfaceAsJavaExceptions) {
  const auto cls = vm.FindClass("com.example.Counter");
  const auto object = cls.New();
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* javaClass;
    const char* message;  // part of the message
  };
  // The lambdas capture the handles by reference and run in the loop below, while those are still
  // in scope. Argument numbers in messages count from 1: "add" reads call.Int(0), and leaving it
  // out is reported as "argument 1".
  const std::vector<Case> cases = {
      {"unknown class", [&] { vm.FindClass("com.example.Missing"); },
       "java.lang.ClassNotFoundException", "com.example.Missing"},
      {"unknown static method", [&] { cls.CallStatic("nope"); }, "java.lang.NoSuchMethodError",
       "nope"},
      {"unknown method", [&] { object.Call("nope"); }, "java.lang.NoSuchMethodError", "nope"},
      {"unknown field", [&] { (void)object.Get<std::int32_t>("nope"); },
       "java.lang.NoSuchFieldError", "nope"},
      {"unknown static field", [&] { cls.SetStatic("nope", 1); }, "java.lang.NoSuchFieldError",
       "nope"},
      {"call on null", [&] { JavaObject().Call("add", 1); }, "java.lang.NullPointerException",
       "'add'"},
      {"missing argument", [&] { object.Call("add"); }, "java.lang.IllegalArgumentException",
       "argument 1"},
      {"wrong argument kind", [&] { object.Call("add", "one"); },
       "java.lang.IllegalArgumentException", "String"},
      {"no such constructor",
       [&] {
         // Declares no Constructor, so passing an argument to New has nothing to match. Creating
         // such a class without arguments works, as HandleOutlivingItsVmTurnsInert does with its
         // own class.
         vm.DefineClass("com.example.Plain");
         vm.New("com.example.Plain", 1);
       },
       "java.lang.NoSuchMethodError", "constructor"},
      {"Java exception thrown by the method", [&] { object.Call("fail", true); },
       "java.io.IOException", "disk gone"},
      {"other failure of the method", [&] { object.Call("fail", false); },
       "java.lang.RuntimeException", "plain C++ failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only part of the message is compared, so wording around the name may change. A row whose
    // call does not throw fails here too, since the expected parts are not empty.
    EXPECT_NE(JavaFailure(c.call, c.javaClass).find(c.message), std::string::npos);
  }
  // Java's own wording of a throwable, which is what logs show.
  EXPECT_STREQ(JavaException("java.io.IOException", "disk gone").what(),
               "java.io.IOException: disk gone");
  // With an empty message the text is the class name alone, without a trailing ": ".
  EXPECT_STREQ(JavaException("java.lang.NullPointerException", "").what(),
               "java.lang.NullPointerException");
}

TEST_F(JavaBridgeTest, EveryHandleOwnsExactlyOneReference) {
  auto cls = vm.FindClass("com.example.Counter");
  auto object = cls.New();
  EXPECT_EQ(vm.LiveReferences(), 2u);
  {
    const JavaObject copy = object;  // another reference
    EXPECT_EQ(vm.LiveReferences(), 3u);
    JavaObject moved = std::move(object);  // the same one, handed over
    // A moved-from handle is null and owns nothing, which is why the count stays at 3 after the
    // move.
    EXPECT_TRUE(object.IsNull());
    EXPECT_EQ(vm.LiveReferences(), 3u);
    moved = copy;  // releases its own before taking another
    // The assignment takes the count from 3 to 2 and back to 3. A leak of the old reference would
    // leave 4.
    EXPECT_EQ(vm.LiveReferences(), 3u);
  }
  // Only `cls` is left: `object` gave its reference to `moved`, and both inner handles have gone
  // out of scope.
  EXPECT_EQ(vm.LiveReferences(), 1u);
  // Values returned and dropped release what they carried, also when a call throws.
  const auto self = cls.New();
  // Each result carries a reference until the temporary dies at the end of its statement; a leak
  // would raise the count by one per turn.
  for (int i = 0; i < 3; ++i) (void)self.Call<JavaValue>("self");
  // The method itself succeeds and returns an object. The throw comes from reading that object as
  // an int, so the reference must be released on the way out.
  EXPECT_THROW(self.Call<std::int32_t>("self"), JavaException);
  EXPECT_EQ(vm.LiveReferences(), 2u);
  // Releasing the class handle leaves `self` alone; an object's reference does not depend on the
  // handle that created it.
  cls.Reset();
  EXPECT_EQ(vm.LiveReferences(), 1u);
}

TEST(JavaBridgeLifetime, HandleOutlivingItsVmTurnsInert) {
  // Held by pointer so that the VM can be destroyed while `object` and `cls` still exist, the
  // reverse of the usual order.
  auto vm = std::make_unique<SimJavaVm>();
  vm->DefineClass("com.example.Thing");
  auto object = vm->New("com.example.Thing");
  auto cls = vm->FindClass("com.example.Thing");
  vm.reset();
  // A call through a handle of a destroyed VM reports an illegal state, which tells it apart from
  // the NullPointerException of a handle that was null from the start.
  JavaFailure([&] { object.Call("toString"); }, "java.lang.IllegalStateException");
  JavaObject copy = object;  // copying and releasing must not touch the VM that is gone
  EXPECT_TRUE(copy.IsNull());
  object.Reset();
  cls.Reset();
}

TEST(JavaBridgeAbsent, EveryLookupFailsWithoutABridge) {
  // A JavaVm without a backend can still be used: lookups throw the same ClassNotFoundException as
  // for an unknown class, so callers need just one failure path for both.
  JavaVm none;
  EXPECT_FALSE(none.available());
  JavaFailure([&] { none.FindClass("android.os.Build"); }, "java.lang.ClassNotFoundException");
  JavaFailure([&] { none.CurrentActivity(); }, "java.lang.ClassNotFoundException");
  JavaFailure([&] { none.NewProxy("java.lang.Runnable", [](auto&, auto) { return JavaValue(); }); },
              "java.lang.ClassNotFoundException");
}

TEST_F(JavaBridgeTest, ProxyRunsItsHandlerAndLivesWhileJavaHoldsIt) {
  // A Java class that keeps a listener and calls it later, as native SDK bridges do.
  SimRef held;
  vm.DefineClass("com.example.Bridge").StaticMethod("start", [&held](SimCall& call) -> SimValue {
    // Index 1 is the listener, the second argument of "start"; index 0 is the number, so 21 comes
    // back as 42. Storing the reference in `held` keeps the proxy alive on the Java side after the
    // call returns.
    held = call.Object(1);
    return call.Int(0) * 2;
  });
  struct Seen {
    std::vector<std::string> calls;
  };
  auto seen = std::make_shared<Seen>();
  // Observes the handler's lifetime without extending it.
  std::weak_ptr<Seen> watch = seen;
  {
    auto listener = vm.NewProxy(
        "com.example.Listener", [seen](const std::string& method, JavaArgs args) -> JavaValue {
          // The call is recorded before the method is looked at, so the one that ends in a throw
          // appears in the list as well.
          std::string line = method;
          for (const auto& a : args) line += " " + std::string(a.TypeName());
          seen->calls.push_back(line);
          if (method == "name") return "listener";
          if (method == "counter") return args[0].As<JavaObject>().Call<std::int32_t>("add", 2);
          throw JavaException("java.lang.UnsupportedOperationException", method);
        });
    // Leaves the handler's captured copy as the only owner, so `watch` expires exactly when the
    // handler is destroyed.
    seen.reset();
    EXPECT_EQ(vm.FindClass("com.example.Bridge").CallStatic<std::int32_t>("start", 21, listener),
              42);
    // The C++ side can call its own proxy too.
    EXPECT_EQ(listener.Call<std::string>("name"), "listener");
  }
  // The C++ handle is gone; the Java side still holds the proxy, so its handler lives.
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(std::get<std::string>(vm.Invoke(held, "name")), "listener");
  // The counter starts at 5 and the handler adds 2 through a C++ handle made from its argument.
  // The 7 is then visible in the simulated object's own field.
  const auto counter = vm.NewObject("com.example.Counter", {std::int32_t{5}});
  EXPECT_EQ(sim::AsInt(vm.Invoke(held, "counter", {counter})), 7);
  EXPECT_EQ(sim::AsInt(counter->fields["count"]), 7);
  JavaFailure(
      [&] {
        vm.Invoke(held, "other", {"x", std::int64_t{1}});
      },
      "java.lang.UnsupportedOperationException");
  // "name" appears twice: once called through the C++ handle, once through the reference that Java
  // holds. The words after a method are the kinds of its arguments.
  EXPECT_EQ(watch.lock()->calls,
            (std::vector<std::string>{"name", "name", "counter Object", "other String long"}));
  held.reset();
  EXPECT_TRUE(watch.expired());  // dropped by both sides: the handler is freed
}

TEST_F(JavaBridgeTest, JavaThreadRunsTasksInOrderAndRecordsWhatThrows) {
  std::vector<int> order;
  // `i` is captured by value because the loop may have moved on or ended by the time the task
  // runs; `order` is captured by reference and must not be read until the thread is idle.
  for (int i = 0; i < 5; ++i) vm.RunOnJavaThread([&order, i] { order.push_back(i); });
  // A task has no caller that could catch this, so the VM records the exception's text instead of
  // passing it on.
  vm.RunOnJavaThread([] { throw JavaException("java.lang.IllegalStateException", "late"); });
  ASSERT_TRUE(vm.WaitJavaThreadIdle());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  // Taking the record also clears it, which TearDown relies on.
  EXPECT_EQ(vm.TakeUncaught(), std::vector<std::string>{"java.lang.IllegalStateException: late"});
}

// ---- callbacks from the Java thread (run under ThreadSanitizer) ----

TEST(JavaBridgeConcurrency, ProxyCallbacksFromTheJavaThreadWhileTheMainThreadCalls) {
  SimJavaVm vm;
  constexpr int kCallbacks = 200;
  vm.DefineClass("com.example.Counter")
      .Field("count", std::int32_t{0})
      .Method("add", [](SimObject& self, SimCall& call) -> SimValue {
        // Reads, adds and writes back without a lock of its own. The total expected at the end is
        // reached only if calls from the two threads do not interleave here and lose an update.
        const auto next = sim::AsInt(self.fields["count"]) + call.Int(0);
        self.fields["count"] = next;
        return next;
      });
  // A native flow that reports back on the Java thread, one callback per step.
  vm.DefineClass("com.example.Flow").StaticMethod("run", [](SimCall& call) -> SimValue {
    // The tasks copy these references, because `call` and its arguments are gone once "run" has
    // returned and the tasks may still be waiting.
    auto listener = call.Object(0);
    auto counter = call.Object(1);
    auto& java = call.vm();
    for (int i = 0; i < kCallbacks; ++i)
      java.RunOnJavaThread([&java, listener, counter, i] {
        java.Invoke(counter, "add", {std::int32_t{1}});
        java.Invoke(listener, "onStep", {std::int32_t{i}, counter});
      });
    return {};
  });

  // Guards `steps` and `kept`, which the handler fills on the Java thread.
  std::mutex mutex;
  std::vector<int> steps;
  std::atomic<int> offMainThread{0};
  const auto mainThread = std::this_thread::get_id();
  std::vector<JavaObject> kept;  // handles the handler keeps, released on the main thread
  {
    auto counter = vm.New("com.example.Counter");
    auto listener = vm.NewProxy("com.example.FlowListener",
                                [&](const std::string& method, JavaArgs args) -> JavaValue {
                                  // Counts before the method name is checked, so a call to any
                                  // other method would also push the total past kCallbacks.
                                  if (std::this_thread::get_id() != mainThread) ++offMainThread;
                                  if (method != "onStep") return {};
                                  const auto step = args[0].As<std::int32_t>();
                                  auto counterRef = args[1].As<JavaObject>();
                                  std::lock_guard lock(mutex);
                                  steps.push_back(step);
                                  // Moving hands the reference over without making a second one,
                                  // so each callback leaves exactly one behind for the count
                                  // below.
                                  kept.push_back(std::move(counterRef));
                                  return {};
                                });
    vm.FindClass("com.example.Flow").CallStatic("run", listener, counter);
    // Meanwhile the main thread keeps using the same object and making handles.
    for (int i = 0; i < kCallbacks; ++i) {
      // Makes and drops a reference each turn while the Java thread does the same, putting the
      // VM's reference counting under load from both sides.
      const JavaObject copy = counter;
      copy.Call<std::int32_t>("add", 1);
    }
    // Has to come before the count is read and before the scope ends: tasks still queued would add
    // to the counter later.
    ASSERT_TRUE(vm.WaitJavaThreadIdle());
    // 200 additions from the Java thread and 200 from this one make 400.
    EXPECT_EQ(counter.Get<std::int32_t>("count"), 2 * kCallbacks);
  }
  std::vector<int> seen;
  std::vector<JavaObject> handles;
  {
    // The results are swapped out under the lock, and the checks then work on local copies.
    std::lock_guard lock(mutex);
    seen.swap(steps);
    handles.swap(kept);
  }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCallbacks));
  for (int i = 0; i < kCallbacks; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(offMainThread.load(), kCallbacks);
  EXPECT_EQ(vm.LiveReferences(), static_cast<std::size_t>(kCallbacks));  // only the kept ones
  // Releases on this thread the handles that were created on the Java thread, which must bring the
  // count to zero.
  handles.clear();
  EXPECT_EQ(vm.LiveReferences(), 0u);
  EXPECT_TRUE(vm.TakeUncaught().empty());
}

// ---- the simulated Android, reached the way the shell reaches it ----

class SimAndroidTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(platform.java().LiveReferences(), 0u);
    EXPECT_TRUE(platform.java().TakeUncaught().empty());
  }
  // The seam's view of the VM, as the shell gets it; platform.java() offers the simulator's extra
  // controls, such as waiting for the Java thread.
  JavaVm& java() { return platform.engine().java(); }
  sim::AndroidControl& android() { return platform.android(); }

  // The app's version code, step by step as the package check reads it.
  std::int32_t ReadVersionCode() {
    // Without an activity this handle is null and the first call on it throws
    // NullPointerException, so the caller sees an exception and not a made-up version.
    const auto activity = java().CurrentActivity();
    const auto manager = activity.Call<JavaObject>("getPackageManager");
    const auto name = activity.Call<std::string>("getPackageName");
    return manager.Call<JavaObject>("getPackageInfo", name, 0).Get<std::int32_t>("versionCode");
  }

  testkit::TestPlatform platform;
};

TEST_F(SimAndroidTest, PackageManagerAnswersTheAppsVersionCode) {
  EXPECT_EQ(ReadVersionCode(), 14);
  android().SetVersionCode(15);
  EXPECT_EQ(ReadVersionCode(), 15);

  android().FailPackageInfo(JavaException("java.lang.SecurityException", "denied"));
  EXPECT_EQ(JavaFailure([&] { ReadVersionCode(); }, "java.lang.SecurityException"), "denied");
  // Clears the failure set above, so that the next lookup fails for its own reason: the package
  // name is not the app's.
  android().FailPackageInfo(std::nullopt);

  const auto manager = java().CurrentActivity().Call<JavaObject>("getPackageManager");
  JavaFailure([&] { manager.Call<JavaObject>("getPackageInfo", "com.other.app", 0); },
              "android.content.pm.PackageManager$NameNotFoundException");

  // Comes last because the earlier steps all start from the activity. Its absence is a null
  // handle, not an exception.
  android().SetActivityPresent(false);
  EXPECT_TRUE(java().CurrentActivity().IsNull());
  JavaFailure([&] { ReadVersionCode(); }, "java.lang.NullPointerException");
}

TEST(SimAndroidPlatforms, OnlyAnAndroidAppHasAndroidsClasses) {
  testkit::TestPlatformOptions options;
  options.app.platform = "ios";
  testkit::TestPlatform ios(options);
  // On another platform the lookup throws, unlike an Android app without an activity, where the
  // result is null.
  JavaFailure([&] { ios.engine().java().CurrentActivity(); }, "java.lang.ClassNotFoundException");
  EXPECT_THROW(ios.android(), std::logic_error);
}

TEST_F(SimAndroidTest, StatFsReportsTheRealFileSystem) {
  const auto data = platform.folders().persistentData.string();
  struct statvfs st {};
  ASSERT_EQ(::statvfs(data.c_str(), &st), 0);
  const auto statFs = java().New("android.os.StatFs", data);
  const auto blockSize = statFs.Call<std::int64_t>("getBlockSizeLong");
  const auto available = statFs.Call<std::int64_t>("getAvailableBlocksLong");
  // f_frsize is the unit in which statvfs counts f_blocks, so these two must be taken together.
  EXPECT_EQ(blockSize, static_cast<std::int64_t>(st.f_frsize));
  EXPECT_EQ(statFs.Call<std::int64_t>("getBlockCountLong"), static_cast<std::int64_t>(st.f_blocks));
  // Free space may change between the statvfs call and the creation of StatFs, so this figure is
  // not compared with `st`. It is only checked for being positive and for agreeing with
  // getAvailableBytes.
  EXPECT_GT(available, 0);
  EXPECT_EQ(statFs.Call<std::int64_t>("getAvailableBytes"), blockSize * available);

  JavaFailure([&] { java().New("android.os.StatFs", data + "/missing/folder"); },
              "java.lang.IllegalArgumentException");

  android().OverrideStatFs(sim::StatFsFigures{0, 10, 5, 5});
  EXPECT_EQ(java().New("android.os.StatFs", data).Call<std::int64_t>("getBlockSizeLong"), 0);
  // The override from above is still set, so this also shows that a configured failure wins over
  // configured figures.
  android().FailStatFs(JavaException("java.lang.IllegalArgumentException", "Invalid path: x"));
  EXPECT_EQ(JavaFailure([&] { java().New("android.os.StatFs", data); },
                        "java.lang.IllegalArgumentException"),
            "Invalid path: x");
}

TEST_F(SimAndroidTest, AudioManagerKeepsModeRouteAndVolumes) {
  // Walks the whole path from the activity each time, so every use gets a new handle and shared
  // state has to live in the manager.
  const auto audioManager = [&] {
    return java()
        .CurrentActivity()
        .Call<JavaObject>("getApplicationContext")
        .Call<JavaObject>("getSystemService", "audio");
  };
  {
    const auto audio = audioManager();
    ASSERT_FALSE(audio.IsNull());
    EXPECT_EQ(audio.Call<std::int32_t>("getMode"), 0);
    audio.Call("setMode", 3);
    audio.Call("setSpeakerphoneOn", true);
    EXPECT_EQ(audio.Call<std::int32_t>("getStreamMaxVolume", 3), 15);
    audio.Call("setStreamVolume", 3, 99, 0);  // beyond the maximum: clamped
    audio.Call("setStreamVolume", 0, 2, 0);
    // An unknown stream is refused with an exception, whereas a volume beyond the range is
    // clamped: 99 ends up as 15.
    JavaFailure([&] { audio.Call<std::int32_t>("getStreamVolume", 42); },
                "java.lang.IllegalArgumentException");
  }
  // Another handle sees the same manager.
  const auto again = audioManager();
  EXPECT_EQ(again.Call<std::int32_t>("getMode"), 3);
  EXPECT_TRUE(again.Call<bool>("isSpeakerphoneOn"));
  const auto state = android().Audio();
  EXPECT_EQ(state.mode, 3);
  EXPECT_EQ(state.volume.at(3), 15);
  EXPECT_EQ(state.volume.at(0), 2);

  // setVolumeControlStream runs later on Android's UI thread through runOnUiThread.
  {
    const auto activity = java().CurrentActivity();
    // The handler captures its own handle to the activity, since the outer one ends with this
    // block, possibly before the task runs.
    auto task = java().NewProxy("java.lang.Runnable",
                                [activity](const std::string& method, JavaArgs) -> JavaValue {
                                  if (method == "run") activity.Call("setVolumeControlStream", 0);
                                  return {};
                                });
    activity.Call("runOnUiThread", task);
  }
  // Needed for more than the result: until the task has run, the queued proxy still keeps the
  // captured activity handle, which TearDown would count.
  ASSERT_TRUE(platform.java().WaitJavaThreadIdle());
  EXPECT_EQ(android().Audio().volumeControlStream, 0);

  android().SetAudioManagerPresent(false);
  EXPECT_TRUE(audioManager().IsNull());
}

TEST_F(SimAndroidTest, NotificationManagerAndBuildInformation) {
  const auto manager =
      java().CurrentActivity().Call<JavaObject>("getSystemService", "notification");
  EXPECT_TRUE(manager.Call<bool>("areNotificationsEnabled"));
  android().SetNotificationsEnabled(false);
  // The same handle gives the new answer, so the setting is read on each call and not when the
  // manager is fetched.
  EXPECT_FALSE(manager.Call<bool>("areNotificationsEnabled"));
  android().PostNotification();
  android().PostNotification();
  manager.Call("cancelAll");
  EXPECT_EQ(android().ActiveNotifications(), 0);
  // Counts calls, not notifications: two were posted and a single cancelAll removed both.
  EXPECT_EQ(android().CancelAllCalls(), 1);

  EXPECT_EQ(java().FindClass("android.os.Build$VERSION").GetStatic<std::int32_t>("SDK_INT"), 34);
  android().SetSdkInt(32);
  EXPECT_EQ(java().FindClass("android.os.Build$VERSION").GetStatic<std::int32_t>("SDK_INT"), 32);
  android().SetManufacturer("TECNO");
  EXPECT_EQ(java().FindClass("android.os.Build").GetStatic<std::string>("MANUFACTURER"), "TECNO");
}

TEST_F(SimAndroidTest, LaunchIntentExtrasIterateInOrder) {
  // The result has two levels of absence: no outer value means there is no intent, an empty list
  // means an intent without extras, and an inner nullopt means a key whose value is null.
  const auto readExtras = [&] {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    const auto intent = java().CurrentActivity().Call<JavaObject>("getIntent");
    if (intent.IsNull()) return std::optional<decltype(out)>();
    const auto extras = intent.Call<JavaObject>("getExtras");
    if (extras.IsNull()) return std::optional<decltype(out)>(out);
    const auto it = extras.Call<JavaObject>("keySet").Call<JavaObject>("iterator");
    while (it.Call<bool>("hasNext")) {
      const auto key = it.Call<JavaObject>("next").Call<std::string>("toString");
      out.emplace_back(key, extras.Call<std::optional<std::string>>("getString", key));
    }
    // Stepping past the end must throw rather than return null, so a loop that skips hasNext does
    // not go unnoticed.
    JavaFailure([&] { it.Call<JavaObject>("next"); }, "java.util.NoSuchElementException");
    return std::optional<decltype(out)>(out);
  };
  // Started from the launcher: an intent without extras.
  EXPECT_EQ(readExtras(), std::optional<sim::LaunchExtras>(sim::LaunchExtras{}));

  // The keys are deliberately not in alphabetical order: "masa" stands before "from", so storage
  // that sorts its keys would fail the comparison. "sayi" has a null value and must still be
  // listed.
  const sim::LaunchExtras tapped = {
      {"google.message_id", "m-1"}, {"masa", "42"}, {"from", "123"}, {"sayi", std::nullopt}};
  android().SetLaunchIntent(tapped);
  EXPECT_EQ(readExtras(), std::optional<sim::LaunchExtras>(tapped));

  android().SetLaunchIntent(std::nullopt);
  EXPECT_EQ(readExtras(), std::nullopt);
}

TEST_F(SimAndroidTest, ShareSheetRecordsTheChooserAndItsIntent) {
  const auto intentClass = java().FindClass("android.content.Intent");
  const auto intent = intentClass.New();
  intent.Call<JavaObject>("setAction", intentClass.GetStatic<std::string>("ACTION_SEND"));
  intent.Call<JavaObject>("setType", "text/plain");
  // The spaces around the text must survive; the check below expects them untouched.
  intent.Call<JavaObject>("putExtra", intentClass.GetStatic<std::string>("EXTRA_TEXT"), " davet ");
  intent.Call<JavaObject>("putExtra", intentClass.GetStatic<std::string>("EXTRA_SUBJECT"), "Masa");
  // The chooser is an intent of its own, with its own action and title, and carries the original
  // as its target.
  const auto chooser = intentClass.CallStatic<JavaObject>("createChooser", intent, "Paylaş");
  java().CurrentActivity().Call("startActivity", chooser);

  const auto started = android().StartedActivities();
  // ASSERT, because the checks below index the first entry and would read past an empty list.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].action, "android.intent.action.CHOOSER");
  EXPECT_EQ(started[0].Extra("android.intent.extra.TITLE"), "Paylaş");
  ASSERT_TRUE(started[0].target);
  EXPECT_EQ(started[0].target->action, "android.intent.action.SEND");
  EXPECT_EQ(started[0].target->type, "text/plain");
  EXPECT_EQ(started[0].target->Extra("android.intent.extra.TEXT"), " davet ");
  EXPECT_EQ(started[0].target->Extra("android.intent.extra.SUBJECT"), "Masa");

  android().SetActivityPresent(false);
  JavaFailure([&] { java().CurrentActivity().Call("startActivity", chooser); },
              "java.lang.NullPointerException");
}

TEST_F(SimAndroidTest, WindowReportsViewsInsetsAndVisibleFrame) {
  sim::WindowState window;
  // The keyboard covers the lower 900 of 2400, so the visible frame ends at 1500, while the decor
  // view and the content keep their full height of 2400.
  window.imeVisible = true;
  window.imeHeight = 900;
  android().SetWindow(window);

  const auto decor =
      java().CurrentActivity().Call<JavaObject>("getWindow").Call<JavaObject>("getDecorView");
  const auto content = decor.Call<JavaObject>("findViewById", sim::SimAndroid::kContentViewId);
  ASSERT_FALSE(content.IsNull());
  // Filled in by the calls it is passed to, and reused for the visible frame further down.
  const auto rect = java().New("android.graphics.Rect");
  ASSERT_TRUE(content.Call<bool>("getGlobalVisibleRect", rect));
  EXPECT_EQ(rect.Get<std::int32_t>("bottom") - rect.Get<std::int32_t>("top"), 2400);

  const auto ime =
      java().FindClass("android.view.WindowInsets$Type").CallStatic<std::int32_t>("ime");
  const auto insets = decor.Call<JavaObject>("getRootWindowInsets");
  EXPECT_TRUE(insets.Call<bool>("isVisible", ime));
  EXPECT_EQ(insets.Call<JavaObject>("getInsets", ime).Get<std::int32_t>("bottom"), 900);
  EXPECT_EQ(decor.Call<std::int32_t>("getHeight"), 2400);
  decor.Call("getWindowVisibleDisplayFrame", rect);
  EXPECT_EQ(rect.Get<std::int32_t>("bottom"), 1500);

  window.contentVisible = false;
  window.hasContentView = false;
  android().SetWindow(window);
  // `content` was fetched before the view was taken away. The old handle stays usable and reports
  // that nothing is visible, while a new search returns null.
  EXPECT_FALSE(content.Call<bool>("getGlobalVisibleRect", rect));
  EXPECT_TRUE(decor.Call<JavaObject>("findViewById", sim::SimAndroid::kContentViewId).IsNull());
}

}  // namespace
}  // namespace zarnovel::platform
