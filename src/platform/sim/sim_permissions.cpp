/*
 * Answers the permission calls of a Java class from a table of grants and prepared answers. A
 * request is recorded and its answer picked at once, then a task on the Java thread updates the
 * grant, runs the hook and calls the callback object. The setters and the Java methods share one
 * State under its own mutex, which is not held while the hook or a callback runs.
 */
#include "platform/sim/sim_permissions.hpp"

#include "platform/permissions.hpp"
#include "platform/sim/sim_java.hpp"

namespace zarnovel::platform::sim {

SimPermissions::SimPermissions(SimJavaVm& vm, std::function<void(const std::string&)> onGranted)
    : state_(std::make_shared<State>()) {
  state_->onGranted = std::move(onGranted);
  // The lambdas share ownership of the state, so the Java class keeps working even after this
  // object is destroyed.
  auto state = state_;
  vm.DefineClass(Permissions::BridgeClass)
      .StaticMethod("checkSelfPermission",
                    [state](SimCall& call) -> SimValue {
                      const auto name = call.String(0);
                      std::lock_guard g(state->mutex);
                      const auto it = state->granted.find(name);
                      return it != state->granted.end() && it->second;
                    })
      .StaticMethod("requestPermission", [state](SimCall& call) -> SimValue {
        const auto name = call.String(0);
        auto callbacks = call.Object(1);
        if (!callbacks) throw JavaException("java.lang.NullPointerException", "callbacks");
        // The answer is settled here, at the request: a SetAnswer made before the task runs
        // affects only later requests. Without a prepared answer the permission is granted.
        PermissionAnswer answer = PermissionAnswer::Grant;
        {
          std::lock_guard g(state->mutex);
          state->requests.push_back(name);
          if (const auto it = state->answers.find(name); it != state->answers.end())
            answer = it->second;
        }
        auto& javaVm = call.vm();
        javaVm.RunOnJavaThread([&javaVm, state, callbacks, name, answer] {
          const char* method = "onPermissionGranted";
          if (answer == PermissionAnswer::Grant) {
            std::function<void(const std::string&)> hook;
            {
              std::lock_guard g(state->mutex);
              // Stored before the hook and the callback, so both already find the permission
              // granted. A denial leaves the table as it was, including an earlier grant.
              state->granted[name] = true;
              // Copied out to run unlocked; the hook may then call Granted, which would otherwise
              // lock the same mutex twice.
              hook = state->onGranted;
            }
            if (hook) hook(name);
          } else {
            method = answer == PermissionAnswer::Deny ? "onPermissionDenied"
                                                      : "onPermissionDeniedAndDontAskAgain";
          }
          javaVm.Invoke(callbacks, method, {name});
        });
        return {};
      });
}

void SimPermissions::SetGranted(const std::string& permission, bool granted) {
  std::lock_guard g(state_->mutex);
  state_->granted[permission] = granted;
}

bool SimPermissions::Granted(const std::string& permission) const {
  std::lock_guard g(state_->mutex);
  const auto it = state_->granted.find(permission);
  return it != state_->granted.end() && it->second;
}

void SimPermissions::SetAnswer(const std::string& permission, PermissionAnswer answer) {
  std::lock_guard g(state_->mutex);
  state_->answers[permission] = answer;
}

std::vector<std::string> SimPermissions::Requests() const {
  std::lock_guard g(state_->mutex);
  return state_->requests;
}

}  // namespace zarnovel::platform::sim
