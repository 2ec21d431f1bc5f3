/*
 * Defines two bridge classes on a simulated Java VM and answers their signIn calls from a script.
 * A call with a listener is logged, takes the next queued step of its class or the default
 * account, and parks the listener in State under a flow number. A task on the Java thread later
 * takes the listener out and invokes it with a token or an error text. State is guarded by one
 * mutex and co-owned by the SimSignIn object and the closures given to the VM, so it outlives the
 * object while they exist. A step has to be queued before the signIn it is meant for.
 */
#include "platform/sim/sim_sign_in.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/sim/sim_java.hpp"

namespace zarnovel::platform::sim {
namespace {

// Standard Base64 with '+' and '/' replaced and the padding removed: the single byte "a" encodes
// to "YQ==" and comes out as "YQ".
std::string Base64Url(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes: 4 bytes need 8 + 1.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

SimAccount DefaultGoogleAccount() {
  return {"100000000000000000001", "misafir.oyuncu@example.com", "Misafir Oyuncu",
          "https://example.com/photos/misafir.png"};
}

}  // namespace

struct SimSignIn::State {
  mutable std::mutex mutex;
  std::map<std::string, std::deque<SimSignInStep>> queued;
  SimAccount defaultAccount = DefaultGoogleAccount();
  std::vector<SimSignInCall> calls;
  // Flows that have not called back yet hold their listener, as the Java side does.
  std::map<std::uint64_t, SimRef> held;
  // Each flow takes a fresh number, so two flows sharing one listener still have separate entries
  // in held.
  std::uint64_t nextFlow = 1;
};

// Joins header, claims and an empty signature with dots, which is why the text ends in a dot. The
// token runs for 3600 seconds from the current system time.
std::string SimSignIn::MintToken(const SimAccount& account, const std::string& audience,
                                 const std::string& issuer) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  nlohmann::json claims{{"iss", issuer},          {"aud", audience},
                        {"sub", account.id},      {"iat", now},
                        {"exp", now + 3600},      {"email", account.email},
                        {"email_verified", true}, {"name", account.name}};
  if (!account.photoUrl.empty()) claims["picture"] = account.photoUrl;
  return Base64Url(R"({"alg":"none","typ":"JWT"})") + "." + Base64Url(claims.dump()) + ".";
}

SimSignIn::SimSignIn(SimJavaVm& vm) : state_(std::make_shared<State>()) {
  auto define = [&vm, state = state_](const char* className, const char* issuer) {
    const std::string name = className;
    vm.DefineClass(name).StaticMethod("signIn", [state, name, issuer](SimCall& call) -> SimValue {
      auto& javaVm = call.vm();
      const bool hadActivity = AsObject(call[0]) != nullptr;
      const auto webClientId = call.OptString(1);
      SimRef listener = call.Object(2);
      // Thrown before State is touched, so such a call is not logged and uses up no queued step.
      if (!listener) throw JavaException("java.lang.NullPointerException", "listener");
      SimSignInStep step;
      std::uint64_t flow = 0;
      {
        // Logging, choosing the step and parking the listener happen under one lock, so concurrent
        // calls cannot take the same step.
        std::lock_guard lock(state->mutex);
        state->calls.push_back({name, webClientId, hadActivity});
        auto& queue = state->queued[name];
        if (!queue.empty()) {
          step = std::move(queue.front());
          queue.pop_front();
        } else {
          step = SimSignInStep::Choose(state->defaultAccount);
        }
        flow = state->nextFlow++;
        state->held[flow] = listener;
      }
      // What the real flows report without an activity or a client id.
      if (!hadActivity)
        step = SimSignInStep::Error("java.lang.IllegalStateException: no activity");
      else if (!webClientId || webClientId->empty())
        step = SimSignInStep::Error("com.google.android.gms.common.api.ApiException: 10: ");
      // The two checks above override whatever was queued, even Never, and that queued step is
      // already used up. A Never that gets here schedules nothing, so its listener stays counted
      // in HeldListeners.
      if (step.kind == SimSignInStep::Kind::Never) return {};
      const std::string audience = webClientId.value_or("");
      // The task refers to the VM by reference, so the VM must still exist when it runs.
      javaVm.RunOnJavaThread([&javaVm, state, flow, step, audience, issuer] {
        SimRef held;
        {
          // The listener leaves held before it is invoked, and the lock is released first, so code
          // run by the callback can call Queue or HeldListeners without deadlocking.
          std::lock_guard lock(state->mutex);
          held = state->held[flow];
          state->held.erase(flow);
        }
        switch (step.kind) {
          case SimSignInStep::Kind::Choose:
            javaVm.Invoke(held, "onSuccess", {MintToken(step.account, audience, issuer)});
            break;
          case SimSignInStep::Kind::Cancel:
            javaVm.Invoke(held, "onError", {std::string("Sign-in was cancelled by the user.")});
            break;
          case SimSignInStep::Kind::Error:
            javaVm.Invoke(held, "onError", {step.error});
            break;
          case SimSignInStep::Kind::ErrorThenChoose:
            javaVm.Invoke(held, "onError", {step.error});
            javaVm.Invoke(held, "onSuccess", {MintToken(step.account, audience, issuer)});
            break;
          case SimSignInStep::Kind::Never:
            break;
        }
      });
      return {};
    });
  };
  define(kGoogleSignInBridgeClass, "https://accounts.google.com");
  define(kPlayGamesBridgeClass, "https://games.google.com");
}

SimSignIn::~SimSignIn() = default;

void SimSignIn::Queue(const std::string& bridgeClass, SimSignInStep step) {
  std::lock_guard lock(state_->mutex);
  state_->queued[bridgeClass].push_back(std::move(step));
}

void SimSignIn::SetDefaultAccount(SimAccount account) {
  std::lock_guard lock(state_->mutex);
  state_->defaultAccount = std::move(account);
}

std::vector<SimSignInCall> SimSignIn::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::size_t SimSignIn::HeldListeners() const {
  std::lock_guard lock(state_->mutex);
  return state_->held.size();
}

}  // namespace zarnovel::platform::sim
