// The Java bridge over JNI, in process: a cached call, a call with a string in and out,
// and a proxy callback from a Java thread handing its work to the main thread's queue.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/engine.hpp"
#include "platform/jni/jni_java.hpp"
#include "shell/shell_runtime.hpp"

namespace zarnovel {
namespace {

using platform::JavaArgs;
using platform::JavaValue;

platform::jni::JniJavaVm& Vm() {
  static platform::jni::JniJavaVm vm{platform::jni::JvmOptions{{platform::jni::AndroidJar()}, {}}};
  return vm;
}

void BM_CachedStaticCall(benchmark::State& state) {
  const auto math = Vm().FindClass("java.lang.Math");
  std::int32_t v = -1;
  for (auto _ : state) {
    v = math.CallStatic<std::int32_t>("abs", v) - 2;
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_CachedStaticCall);

void BM_StringInAndOut(benchmark::State& state) {
  const auto objects = Vm().FindClass("java.util.Objects");
  const std::string text = "Merhaba, masa \xF0\x9F\x8E\xB2";
  for (auto _ : state) benchmark::DoNotOptimize(objects.CallStatic<std::string>("toString", text));
}
BENCHMARK(BM_StringInAndOut);

// One Java thread calls the proxy state.max_iterations times (IntStream.forEach on a
// thread the bridge starts); each call posts an action to the shell's main-thread queue,
// as every listener of the Parts does. Measured: the whole run over the number of calls.
void BM_ProxyCallbackFromAJavaThread(benchmark::State& state) {
  auto& vm = Vm();
  std::atomic<std::int64_t> posted{0};
  const auto consumer = vm.NewProxy("java.util.function.IntConsumer",
                                    [&posted](const std::string&, JavaArgs) -> JavaValue {
                                      ShellRuntime::Post([] {});
                                      posted.fetch_add(1, std::memory_order_relaxed);
                                      return {};
                                    });
  const auto streams = vm.FindClass("java.util.stream.IntStream");
  const auto count = static_cast<std::int32_t>(state.max_iterations);
  const auto loop = vm.NewProxy("java.lang.Runnable", [&](const std::string&, JavaArgs) {
    streams.CallStatic<platform::JavaObject>("range", 0, count).Call("forEach", consumer);
    return JavaValue();
  });
  const auto thread = vm.New("java.lang.Thread", loop);
  for (auto _ : state) {
    // The whole loop runs once, on the Java thread, for all iterations.
    if (posted.load() == 0) {
      thread.Call("start");
      thread.Call("join");
    }
  }
  state.counters["calls"] = static_cast<double>(posted.load());
  platform::ResetAllStatics();
}
BENCHMARK(BM_ProxyCallbackFromAJavaThread)->Iterations(200000);

}  // namespace
}  // namespace zarnovel

BENCHMARK_MAIN();
