#pragma once
// The engine's runtime permission facility on the simulated Android: which
// permissions the user has granted, and how the user answers the next request for
// each (grant by default). A request's answer reaches its callbacks on the Java
// thread, as Android's does.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zarnovel::platform::sim {

class SimJavaVm;

enum class PermissionAnswer { Grant, Deny, DenyDontAskAgain };

class SimPermissions {
 public:
  // `onGranted` runs (under the VM lock) when the user grants a permission.
  SimPermissions(SimJavaVm& vm, std::function<void(const std::string&)> onGranted);
  SimPermissions(const SimPermissions&) = delete;
  SimPermissions& operator=(const SimPermissions&) = delete;

  void SetGranted(const std::string& permission, bool granted);
  bool Granted(const std::string& permission) const;
  void SetAnswer(const std::string& permission, PermissionAnswer answer);
  // Permissions requested so far, oldest first.
  std::vector<std::string> Requests() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::map<std::string, bool> granted;
    std::map<std::string, PermissionAnswer> answers;
    std::vector<std::string> requests;
    std::function<void(const std::string&)> onGranted;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zarnovel::platform::sim
