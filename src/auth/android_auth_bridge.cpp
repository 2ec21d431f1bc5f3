#include "auth/android_auth_bridge.hpp"

#include <functional>
#include <memory>

#include "auth/auth_errors.hpp"
#include "auth/native_auth_policy.hpp"
#include "platform/engine.hpp"
#include "platform/java.hpp"
#include "shell/shell_runtime.hpp"

namespace zarnovel::auth {

// Receives the Java side's one result. Its methods run on a Java thread and touch
// nothing but the completion source and the posting of the action; the task and
// the clearing of the active slot happen on the main thread.
class AndroidAuthBridge::TokenListener {
 public:
  using Sync = std::function<void(std::function<void()>)>;

  TokenListener(TaskCompletionSource<std::string> tcs, Sync sync, std::function<void()> release)
      : _tcs(std::move(tcs)), _sync(std::move(sync)), _release(std::move(release)) {}

  void onSuccess(std::string token) {
    Complete([tcs = _tcs, release = _release, token = std::move(token)]() mutable {
      tcs.TrySetResult(std::move(token));
      release();
    });
  }

  void onError(std::optional<std::string> message) {
    Complete([tcs = _tcs, release = _release, message = std::move(message)]() mutable {
      tcs.TrySetException(InvalidOperationError(NativeAuthPolicy::MapNativeError(message)));
      release();
    });
  }

 private:
  void Complete(std::function<void()> action) {
    if (_sync)
      _sync(std::move(action));
    else
      action();
  }

  TaskCompletionSource<std::string> _tcs;
  Sync _sync;
  std::function<void()> _release;
};

namespace {

struct BridgeState {
  // The listener of the latest call that has not completed; main thread only.
  std::shared_ptr<void> activeListener;
};
BridgeState& S() {
  static BridgeState s;
  return s;
}
const platform::ResetHook kReset{[] { S() = {}; }};

}  // namespace

Task<std::string> AndroidAuthBridge::SignInWithGoogleAsync(
    const std::optional<std::string>& webClientId) {
  return CallNativeAsync(GoogleClass, webClientId);
}

Task<std::string> AndroidAuthBridge::SignInWithPlayGamesAsync(
    const std::optional<std::string>& webClientId) {
  return CallNativeAsync(PlayGamesClass, webClientId);
}

bool AndroidAuthBridge::HasActiveListener() {
  return S().activeListener != nullptr;
}

Task<std::string> AndroidAuthBridge::CallNativeAsync(
    std::string_view bridgeClass, const std::optional<std::string>& webClientId) {
  TaskCompletionSource<std::string> tcs;
  // Calls start on the main thread; its queue is where the result comes back.
  ShellRuntime::Ensure();
  TokenListener::Sync sync = [](std::function<void()> action) {
    ShellRuntime::Post(std::move(action));
  };
  try {
    auto& java = platform::Engine::Current().java();
    // Declared in this order, the handles are released innermost first on every path.
    platform::JavaObject activity = java.CurrentActivity();
    platform::JavaClass bridge = java.FindClass(bridgeClass);
    auto listener =
        std::make_shared<TokenListener>(tcs, std::move(sync), [] { S().activeListener = nullptr; });
    S().activeListener = listener;
    // The proxy's handler keeps the listener alive for as long as the Java side
    // holds the proxy, whether or not it is still the active one.
    platform::JavaObject proxy = java.NewProxy(
        ListenerName,
        [listener](const std::string& method, platform::JavaArgs args) -> platform::JavaValue {
          if (method == "onSuccess") {
            listener->onSuccess(args.empty()
                                    ? std::string()
                                    : args[0].As<std::optional<std::string>>().value_or(""));
          } else if (method == "onError") {
            listener->onError(args.empty() ? std::nullopt
                                           : args[0].As<std::optional<std::string>>());
          }
          return {};
        });
    bridge.CallStatic("signIn", activity, webClientId.value_or(""), proxy);
  } catch (...) {
    S().activeListener = nullptr;
    tcs.TrySetException(std::current_exception());
  }
  return tcs.GetTask();
}

}  // namespace zarnovel::auth
