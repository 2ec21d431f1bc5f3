/*
 * Both calls look up the bridge class through the current engine and invoke a static method on it,
 * and a request also passes a proxy that maps the Java callback's method name to one of the
 * caller's handlers.
 */
#include "platform/permissions.hpp"

#include <memory>

#include "platform/engine.hpp"
#include "platform/java.hpp"

namespace zarnovel::platform {

bool Permissions::HasUserAuthorizedPermission(const std::string& permission) {
  const auto cls = Engine::Current().java().FindClass(BridgeClass);
  return cls.CallStatic<bool>("checkSelfPermission", permission);
}

void Permissions::RequestUserPermission(const std::string& permission,
                                        PermissionCallbacks callbacks) {
  auto& java = Engine::Current().java();
  const auto cls = java.FindClass(BridgeClass);
  // The proxy's lambda shares ownership of the handlers, so they outlive this call.
  auto shared = std::make_shared<PermissionCallbacks>(std::move(callbacks));
  const auto proxy =
      java.NewProxy(CallbackInterface, [shared](const std::string& method, JavaArgs args) {
        const std::string name = args.empty() ? std::string() : args[0].As<std::string>();
        const auto& c = *shared;
        // Calling an empty std::function throws, so handlers left unset are skipped.
        if (method == "onPermissionGranted" && c.granted) c.granted(name);
        if (method == "onPermissionDenied" && c.denied) c.denied(name);
        if (method == "onPermissionDeniedAndDontAskAgain" && c.deniedAndDontAskAgain)
          c.deniedAndDontAskAgain(name);
        return JavaValue();
      });
  cls.CallStatic("requestPermission", permission, proxy);
}

}  // namespace zarnovel::platform
