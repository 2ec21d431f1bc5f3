// A game module that touches the whole contract: it implements the game's side
// (IGameApp, ILiveKitBridgeHost), reads the services through every extension,
// runs a routine and awaits a task. It reports what it saw through the shell's
// crash notes, which reach the console.

#include <atomic>
#include <exception>
#include <memory>
#include <string>

#include "zarnovel/zarnovel.hpp"

namespace {

std::atomic<int> g_live{0};

// The game's answers to a room bridge.
class CheckHost final : public zarnovel::ILiveKitBridgeHost {
 public:
  zarnovel::Runner& Runner() override { return runner_; }
  bool IsMicrophoneEnabled() const override { return true; }
  bool IsWatchingVideo(const std::string& identity) const override { return !identity.empty(); }
  bool ShouldPlayRemoteAudio(const std::string&) const override { return true; }
  float RemoteAudioGain() const override { return 1.0f; }

 private:
  // Advanced by the frame loop: the game has no component of its own.
  zarnovel::FrameRunner runner_;
};

zarnovel::Routine WaitOneFrame(zarnovel::IShellCrash& crash) {
  crash.Log("contract_check routine started");
  co_await zarnovel::NextFrame();
  crash.Log("contract_check routine resumed");
}

const char* YesNo(bool b) {
  return b ? "yes" : "no";
}

class CheckGameApp final : public zarnovel::IGameApp {
 public:
  CheckGameApp() { ++g_live; }
  ~CheckGameApp() override { --g_live; }

  void Start(zarnovel::IShellServices& services) override {
    services_ = &services;
    auto& crash = services.Crash();
    auto* v4 = dynamic_cast<zarnovel::IShellServicesV4*>(&services);
    const auto& device = services.Device();
    crash.Log("contract_check start contract=" + std::to_string(services.ContractVersion()) +
              " v4=" + YesNo(v4 != nullptr) + " platform=" + device.Platform() + " package=" +
              device.PackageVersion().value_or("none") + " api=" + services.Config().ApiBaseUrl() +
              " store=" + YesNo(services.Has(zarnovel::ShellCapability::Store)) +
              " remote=" + YesNo(services.Has(zarnovel::ShellCapability::CrashRemote)));
    if (v4) {
      std::string kanallar;
      for (const auto& k : v4->Support().LogKanallari()) kanallar += k + ",";
      crash.Log("contract_check channels=" + kanallar);
      if (auto* liveKit = services.LiveKit()) bridge_ = liveKit->Create(host_);
      if (auto* picker = v4->PhotoPicker()) crash.Log(picker->IsSupported() ? "picker" : "");
      if (auto* haptics = v4->Haptics()) haptics->Play("{}");
    }
    pause_ = services.AddPauseChanged([&crash](bool paused) {
      crash.Log(std::string("contract_check pause=") + (paused ? "1" : "0"));
    });
    services.Call("shell.none", "{}").Then([&crash](const zarnovel::Task<std::string>& t) {
      try {
        crash.Log("contract_check call answered " + t.Result());
      } catch (const zarnovel::ShellCallException& e) {
        crash.Log("contract_check call refused name=" + e.CallName());
      }
    });
    host_->Runner().Start(WaitOneFrame(crash));
  }

  void Stop() override {
    if (!services_) return;
    services_->RemovePauseChanged(pause_);
    services_->Crash().Log("contract_check stop");
  }

 private:
  zarnovel::IShellServices* services_ = nullptr;
  std::shared_ptr<CheckHost> host_ = std::make_shared<CheckHost>();
  std::shared_ptr<zarnovel::ILiveKitBridge> bridge_;
  zarnovel::EventToken pause_;
};

// Not a game entry: the shell must refuse to start it as one.
class CheckHelper {
 public:
  CheckHelper() { ++g_live; }
  ~CheckHelper() { --g_live; }
};

}  // namespace

ZARNOVEL_MODULE("Zarnovel.ContractCheck");
ZARNOVEL_EXPORT_TYPE("Zarnovel.GameApp", CheckGameApp);
ZARNOVEL_EXPORT_TYPE("Zarnovel.ContractCheck.Helper", CheckHelper);

// Instances of this module alive now, for the tests.
extern "C" __attribute__((visibility("default"))) int zarnovel_contract_check_live() {
  return g_live.load();
}
