// The game code loader (see game_loader.hpp).

#include "core/boot/game_loader.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/boot/patch_screen.hpp"
#include "core/package/paket_depo.hpp"
#include "core/package/paket_telemetri.hpp"
#include "platform/code_loader.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/web.hpp"
#include "shell/device_info_writer.hpp"
#include "shell/shell.hpp"
#include "shell/shell_runtime.hpp"
#include "shell/text.hpp"
#include "zarnovel/module.hpp"

namespace zarnovel::core {
namespace {

using platform::CodeLoader;
using platform::CodeModule;
using platform::Engine;

struct State {
  std::mutex versionLock;  // guards loadedPackageVersion only
  std::string loadedPackageVersion = GameLoader::EmbeddedPackageVersion;

  // The started game: its module first, so the instance goes before the module.
  std::shared_ptr<const CodeModule> module;
  ModuleInstance instance;
  IGameApp* app = nullptr;
  // Instances whose Start failed. They may have handed callbacks to the shell
  // before failing, so they live on (as the module does) instead of leaving
  // those callbacks dangling.
  std::vector<std::pair<std::shared_ptr<const CodeModule>, ModuleInstance>> failed;

  bool tried = false;
  bool hotTried = false;
  bool needsHot = false;
  bool watchingFirstScene = false;
  std::optional<std::filesystem::path> paketKok;
  std::string hotKlasor = GameLoader::HotRoot;
  std::optional<std::string> lastError;
  float progressTaban = 0;
  float progressPay = 1;

  EventToken quitToken;
  // The game is stopped once: at quit, or when the world ends without a quit.
  bool stopped = false;
  EventToken clearToken;
  EventToken sceneToken;
  platform::World* sceneWorld = nullptr;
  Event<> firstSceneLoaded;
};

State& S() {
  static State state;
  return state;
}

void Unwatch(State& s) {
  if (!s.watchingFirstScene) return;
  auto* engine = Engine::TryCurrent();
  if (engine && &engine->world == s.sceneWorld) engine->world.sceneLoaded.Remove(s.sceneToken);
  s.sceneToken = {};
  s.sceneWorld = nullptr;
  s.watchingFirstScene = false;
}

void Unsubscribe(State& s) {
  if (s.quitToken) ShellRuntime::Quitting().Remove(s.quitToken);
  s.quitToken = {};
  Unwatch(s);
}

const platform::ResetHook kReset{[] {
  auto& s = S();
  Unsubscribe(s);
  s.app = nullptr;
  s.instance.Reset();
  s.stopped = false;
  s.clearToken = {};  // its world is gone or going with this reset
  s.failed.clear();
  s.module.reset();
  s.tried = s.hotTried = s.needsHot = false;
  s.paketKok.reset();
  s.hotKlasor = GameLoader::HotRoot;
  s.lastError.reset();
  s.progressTaban = 0;
  s.progressPay = 1;
  s.firstSceneLoaded.Clear();
  std::lock_guard guard(s.versionLock);
  s.loadedPackageVersion = GameLoader::EmbeddedPackageVersion;
}};

float Clamp01(double v) {
  return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

platform::Console& Out() {
  return Engine::Current().console;
}

void SetDevicePackageVersion(std::string surum) {
  ShellDeviceInfoWriter::SetPackageVersion(std::move(surum));
}

void Fail(const std::string& message) {
  S().lastError = message;
  Out().Error("[GameLoader] " + message);
  PatchScreen::ShowError("Oyun paketi açılamadı\n" + message);
}

std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), file.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::system_error(errno, std::generic_category(), file.string());
  return data;
}

// A file address for the web layer. The path is percent-encoded, so a folder with
// a blank, '#', '?' or '%' in its name still names that folder.
std::string FileUrl(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// Reads a file of the hot-update root; `out` is empty when it cannot be read.
Routine ReadBytes(std::string relative, std::optional<std::string>& out) {
  out.reset();
  auto& s = S();
  if (s.paketKok) {
    try {
      out = ReadWholeFile(*s.paketKok / std::filesystem::path(relative).make_preferred());
    } catch (...) {
      Out().Warning("[GameLoader] okunamadı: " + relative + " (" +
                    InnermostMessage(std::current_exception()) + ")");
    }
    co_return;
  }
  const auto& streaming = Engine::Current().folders.streamingAssets;
  const std::string folder = streaming.string();
  std::string address;
  if (folder.find("://") != std::string::npos) {
    address = folder + "/" + relative;
  } else {
    // A file address needs an absolute path: a relative one would read as a host name.
    std::error_code failed;
    auto absolute = std::filesystem::absolute(streaming, failed);
    if (failed) absolute = streaming;
    address = FileUrl(absolute.string() + "/" + relative);
  }
  auto request = Engine::Current().web().Get(address);
  request->Send();
  co_await *request;
  if (request->result() == platform::WebResult::Success) {
    out = request->text();
  } else {
    Out().Warning("[GameLoader] okunamadı: " + relative + " (" +
                  std::string(platform::WebResultName(request->result())) + " " + request->error() +
                  ")");
  }
}

// Keeps the loading screen up for a moment, so that it does not vanish in a flash.
Routine HoldScreen() {
  const double kalan = GameLoader::MinScreenSeconds - PatchScreen::VisibleSeconds();
  if (kalan <= 0) co_return;
  const float basla = PatchScreen::Progress();
  const float hedef = GameLoader::Pr(GameLoader::StartProgress);
  double elapsed = 0;
  while (elapsed < kalan) {
    elapsed += Engine::Current().time.UnscaledDeltaTime();
    PatchScreen::SetProgress(basla + (hedef - basla) * Clamp01(elapsed / kalan));
    co_await NextFrame();
  }
}

void Stop() {
  auto& s = S();
  Unsubscribe(s);
  if (!s.app || s.stopped) return;
  s.stopped = true;
  try {
    s.app->Stop();
  } catch (...) {
    Out().Error("[GameLoader] Stop: " + FullText(std::current_exception()));
  }
}

// The world ends (the app's end, or a test's) while the game may still hold
// services whose objects go with it: the game stops, if no quit stopped it, and
// its instance goes first, so its destructor never reaches a service already gone.
void EndWithTheWorld() {
  auto& s = S();
  Stop();
  s.app = nullptr;
  s.instance.Reset();
}

void OnSceneLoaded(const std::string& scene) {
  if (scene == GameLoader::BootSceneName) return;
  auto& s = S();
  Unwatch(s);
  PatchScreen::SetProgress(1);
  PatchScreen::Hide();
  try {
    s.firstSceneLoaded.Raise();
  } catch (...) {
    Out().Error("[GameLoader] FirstSceneLoaded: " + FullText(std::current_exception()));
  }
}

void WatchFirstScene() {
  auto& s = S();
  if (s.watchingFirstScene) return;
  s.watchingFirstScene = true;
  s.sceneWorld = &Engine::Current().world;
  s.sceneToken = s.sceneWorld->sceneLoaded.Add(OnSceneLoaded);
}

void StartApp(std::shared_ptr<const CodeModule> module, const zarnovel_type_entry& type,
              const std::string& kaynak) {
  auto& s = S();
  try {
    PatchScreen::Step(GameLoader::Pr(GameLoader::StartProgress), "Oyun başlatılıyor…");
    s.module = std::move(module);
    s.instance = ModuleInstance(type);
    s.app = s.instance.AsGameApp();
    if (!s.app) throw std::runtime_error(std::string(type.full_name) + " bir IGameApp değil");
    s.quitToken = ShellRuntime::Quitting().Add(Stop);
    s.stopped = false;
    if (!s.clearToken) s.clearToken = Engine::Current().world.clearing.Add(EndWithTheWorld);
    Out().Log("[GameLoader] başladı: " + std::string(type.full_name) + " (" + kaynak + ")");
    WatchFirstScene();
    s.app->Start(Shell::Services());
    PatchScreen::Step(GameLoader::Pr(GameLoader::SceneProgress), "Giriş ekranı açılıyor…");
  } catch (...) {
    const auto error = std::current_exception();
    s.app = nullptr;
    // A game that failed to start must not be taken for a started one: a scene it
    // asked for before failing would otherwise end the first-scene watch and
    // report a successful start, and quitting would stop a game that never ran.
    Unsubscribe(s);
    if (s.instance) s.failed.emplace_back(std::move(s.module), std::move(s.instance));
    s.module.reset();
    PaketTelemetri::Olay("start_ex", kaynak + ": " + InnermostMessage(error));
    Fail("başlatılamadı: " + FullText(error));
  }
}

// The list file's pieces: split at LF and CR, empty pieces dropped.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > start) pieces.emplace_back(text.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

std::string Join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += separator;
    out += pieces[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> GameLoader::ListPieces(std::string_view list) {
  return SplitLines(list);
}

void GameLoader::EnsureStarted() {
  auto& s = S();
  if (s.tried || !Engine::TryCurrent()) return;
  s.tried = true;
  PatchScreen::Step(Pr(0.05f), "Başlatılıyor…");
  Shell::Install();
  ShellRuntime::Ensure();
  for (auto& module : CodeLoader::LoadedModules()) {
    if (module->Name() != GameAssemblyName) continue;
    if (const auto* type = module->FindType(GameAppTypeName)) {
      StartApp(module, *type, "doğrudan tip");
      return;
    }
    break;
  }
  s.needsHot = true;
}

void GameLoader::IndirileniKullan(const PaketYuklu& yuklu) {
  if (!yuklu.Surum) return;
  auto& s = S();
  const std::string& surum = *yuklu.Surum;
  SetLoadedPackageVersion(surum);
  SetDevicePackageVersion(surum);
  if (yuklu.HotKod && s.needsHot) {
    s.paketKok = yuklu.Kok;
    s.hotKlasor = std::string(PaketDepo::HotOnek) + surum;
    Out().Log("[GameLoader] hot kod indirilen paketten: " + s.paketKok->string() + "/" +
              s.hotKlasor);
  } else if (yuklu.HotKod) {
    Out().Log("[GameLoader] paket " + surum +
              " yüklü ama kod doğrudan tipten geliyor (editör / AOT build) → hot DLL okunmayacak.");
  } else {
    // A package of content only: its code is the embedded one, even when an
    // earlier package of this start had pointed the loader at its own code.
    s.paketKok.reset();
    s.hotKlasor = HotRoot;
    Out().Log("[GameLoader] paket " + surum +
              ": hot kod yok, kod gömülüden okunacak (yalnız içerik güncel).");
  }
}

void GameLoader::GomuluyeDon() {
  auto& s = S();
  const std::string eski = LoadedPackageVersion();
  s.paketKok.reset();
  s.hotKlasor = HotRoot;
  SetLoadedPackageVersion(EmbeddedPackageVersion);
  s.hotTried = false;
  s.lastError.reset();
  SetDevicePackageVersion(EmbeddedPackageVersion);
  PaketTelemetri::Olay("gomuluye_don", eski);
  Out().Warning("[GameLoader] gömülü pakete dönüldü.");
}

Routine GameLoader::LoadHot() {
  auto& s = S();
  if (!s.needsHot || s.app || s.hotTried) co_return;
  s.hotTried = true;

  const std::string listPath = s.hotKlasor + "/list.txt";
  std::optional<std::string> list;
  co_await ReadBytes(listPath, list);
  if (!list) {
    PaketTelemetri::Olay("list_txt", std::nullopt, listPath);
    Fail("hot paket yok (" + listPath + " okunamadı)");
    co_return;
  }
  const auto pieces = SplitLines(*list);
  const std::size_t n = pieces.size();
  Out().Log("[GameLoader] ek metadata listesi (" + std::to_string(n) + "): " + Join(pieces, ", "));

  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = text::Trim(pieces[i]);
    if (name.empty()) continue;
    PatchScreen::Step(
        Pr(MetadataProgress +
           (CodeProgress - MetadataProgress) * Clamp01(static_cast<double>(i) / n)),
        "Oyun motoru hazırlanıyor… (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")");
    const std::string path = s.hotKlasor + "/aot/" + name + ".dll.bytes";
    std::optional<std::string> bytes;
    // A name is one file name: one that reaches out of aot/ is never read.
    if (PaketDepo::SurumGuvenli(name))
      co_await ReadBytes(path, bytes);
    else
      Out().Warning("[GameLoader] okunamadı: " + path + " (geçersiz ad)");
    if (!bytes) {
      PaketTelemetri::Olay("aot_okunamadi", name, path);
      Fail("ek metadata okunamadı: " + name);
      co_return;
    }
    const auto result = CodeLoader::LoadMetadata(*bytes);
    const std::string status(platform::MetadataStatusName(result.status));
    if (!result.Accepted()) {
      Out().Warning("[GameLoader] ek metadata " + name + ": " + status + " (" + result.message +
                    ")");
      PaketTelemetri::Olay("aot_red", status, name);
      Fail("ek metadata reddedildi: " + name + " → " + status);
      co_return;
    }
    Out().Log("[GameLoader] ek metadata " + name + ": " + status);
  }

  PatchScreen::Step(Pr(CodeProgress), "Oyun kodu yükleniyor…");
  const std::string dllPath = s.hotKlasor + "/" + GameAssemblyName + ".dll.bytes";
  std::optional<std::string> dll;
  co_await ReadBytes(dllPath, dll);
  if (!dll) {
    PaketTelemetri::Olay("dll_okunamadi", std::nullopt, dllPath);
    Fail(std::string("hot DLL okunamadı: ") + GameAssemblyName);
    co_return;
  }

  std::shared_ptr<const CodeModule> module;
  std::string loadError;
  try {
    module = CodeLoader::LoadModule(*dll);
  } catch (...) {
    loadError = InnermostMessage(std::current_exception());
  }
  if (!module) {
    PaketTelemetri::Olay("assembly_load", loadError);
    Fail("Assembly.Load: " + loadError);
    co_return;
  }
  Out().Log("[GameLoader] Assembly.Load: " + module->Name() + " (" +
            std::to_string(std::llround(static_cast<double>(dll->size()) / 1024.0)) + " KB)");

  const auto* type = module->FindType(GameAppTypeName);
  if (!type) {
    PaketTelemetri::Olay("gameapp_yok", std::string(GameAppTypeName));
    Fail(std::string(GameAppTypeName) + " hot DLL'de yok");
    co_return;
  }
  SetDevicePackageVersion(LoadedPackageVersion());
  co_await HoldScreen();
  StartApp(std::move(module), *type, "hot");
}

void GameLoader::SetProgressRange(float taban, float ust) {
  auto& s = S();
  s.progressTaban = Clamp01(taban);
  s.progressPay = std::max(0.0f, Clamp01(ust) - s.progressTaban);
}

float GameLoader::Pr(float v) {
  const auto& s = S();
  return s.progressTaban + Clamp01(v) * s.progressPay;
}

bool GameLoader::Started() {
  return S().app != nullptr;
}

std::string GameLoader::LoadedPackageVersion() {
  auto& s = S();
  std::lock_guard guard(s.versionLock);
  return s.loadedPackageVersion;
}

void GameLoader::SetLoadedPackageVersion(std::string surum) {
  auto& s = S();
  std::lock_guard guard(s.versionLock);
  s.loadedPackageVersion = std::move(surum);
}

bool GameLoader::NeedsHot() {
  return S().needsHot;
}

std::optional<std::string> GameLoader::LastError() {
  return S().lastError;
}

bool GameLoader::FromDownloadedPackage() {
  return S().paketKok.has_value();
}

Event<>& GameLoader::FirstSceneLoaded() {
  return S().firstSceneLoaded;
}

}  // namespace zarnovel::core
