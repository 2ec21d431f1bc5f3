/*
 * Answers the game's calls by handing out the parts moved in at construction, reading the
 * configuration and device records, and passing the rest on to the engine, the runtime events and
 * the support code. A capability check through Has comes before use: it looks at the same parts
 * the accessors return, and for some of them also at a platform constant or the part's own answer.
 * The engine is looked up again at each use, so console lines and links are dropped while none is
 * running. Call is the by-name entrance, taking and returning JSON text.
 */
#include "services/shell_services.hpp"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "auth/native_auth_policy.hpp"
#include "core/package/kurtarma_istek.hpp"
#include "core/support/destek_ekrani.hpp"
#include "core/support/destek_sunucu.hpp"
#include "core/support/shell_log.hpp"
#include "core/support/shell_tani.hpp"
#include "core/support/shell_yeniden_baslat.hpp"
#include "device/shell_paylas.hpp"
#include "device/shell_push.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "shell/app_config.hpp"
#include "shell/device_info_writer.hpp"
#include "shell/json_mini.hpp"
#include "shell/shell_runtime.hpp"
#include "shell/text.hpp"
#include "zarnovel/call_exception.hpp"
#include "zarnovel/call_names.hpp"
#include "zarnovel/shell_info.hpp"

namespace zarnovel {
namespace {

// Null while no engine is running. The pointer leads into the engine object, so it is fetched anew
// for each line and not kept.
platform::Console* ConsoleOrNull() {
  auto* engine = platform::Engine::TryCurrent();
  return engine ? &engine->console : nullptr;
}

void ConsoleLog(const std::string& line) {
  if (auto* c = ConsoleOrNull()) c->Log(line);
}

void ConsoleWarning(const std::string& line) {
  if (auto* c = ConsoleOrNull()) c->Warning(line);
}

// Gives the JSON literals; std::to_string on a bool would give 1 or 0.
std::string Bool(bool b) {
  return b ? "true" : "false";
}

// The remote menu's duration: the argument as a decimal integer (300 when it is
// absent or no integer), held to 30..1800.
int KurtarmaSuresi(std::string_view json) {
  using core::DestekEkrani;
  // Parsing comes first and the limits after it: an argument read as 5 gives 30, 5000 gives 1800,
  // and one that is no integer takes the default of 300, which is already within the limits.
  const int sure = text::ParseInt32(JsonMini::String(json, "sureSaniye"))
                       .value_or(DestekEkrani::UzaktanMenuVarsayilanSaniye);
  if (sure > DestekEkrani::UzaktanMenuEnCokSaniye) return DestekEkrani::UzaktanMenuEnCokSaniye;
  if (sure <= DestekEkrani::UzaktanMenuEnAzSaniye) return DestekEkrani::UzaktanMenuEnAzSaniye;
  return sure;
}

}  // namespace

// Each read goes to the loaded configuration record.
class ShellServices::ShellConfig final : public IShellConfig {
 public:
  std::string ApiBaseUrl() const override {
    // A null address in the record is read as "". All trailing slashes then come off a copy, so
    // "host/api//" becomes "host/api" and the cached record keeps its own text.
    std::string url = AppConfig::Instance().apiBaseUrl.value_or("");
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
  }
  // Unlike the API address, this one is returned as the record has it, slashes included.
  std::string LiveKitUrl() const override { return AppConfig::Instance().livekitUrl; }
  std::string DefaultOdaUuid() const override { return AppConfig::Instance().defaultOdaUuid; }
  std::string PlayGamesAppId() const override { return AppConfig::Instance().playGamesAppId; }
  // The policy judges the id itself, so this can be false while Has(PlayGames) is true: that check
  // does not look at the id.
  bool PlayGamesConfigured() const override {
    return auth::NativeAuthPolicy::CanUsePlayGames(AppConfig::Instance().playGamesAppId);
  }
  Vector2 ReferenceResolution() const override { return AppConfig::Instance().referenceResolution; }
};

// Crash notes only reach the console in this shell.
class ShellServices::ShellCrashLog final : public IShellCrash {
 public:
  void SetUserId(std::string_view userId) override {
    ConsoleLog("[ShellCrash] userId=" + std::string(userId));
  }
  void SetKey(std::string_view key, std::string_view value) override {
    ConsoleLog("[ShellCrash] " + std::string(key) + "=" + std::string(value));
  }
  void Log(std::string_view message) override {
    ConsoleLog("[ShellCrash] " + std::string(message));
  }
  // Goes out as a warning, while the other crash notes are plain log lines. The context stands
  // before the error's text.
  void Report(std::exception_ptr error, std::string_view context) override {
    ConsoleWarning("[ShellCrash] " + std::string(context) + ": " + FullText(error));
  }
};

// Forwards to the support parts of the shell.
class ShellServices::ShellSupport final : public IShellSupport {
 public:
  std::string TaniJson() override { return core::ShellTani::AlanlarJson(); }
  std::string TaniMetni() override { return core::ShellTani::Metin(); }
  // Builds a fresh list on each call, so the caller may change its copy without touching the
  // channel table.
  std::vector<std::string> LogKanallari() const override {
    return {core::ShellLog::Kanallar.begin(), core::ShellLog::Kanallar.end()};
  }
  std::vector<std::string> LogSatirlari(std::string_view kanal, int satirSayisi) override {
    // An unknown channel name ends here with an empty list and never reaches the log reader.
    if (!core::ShellLog::KanalGecerli(kanal)) return {};
    return core::ShellLog::SonSatirlar(kanal, satirSayisi);
  }
  std::vector<std::pair<std::string, std::int64_t>> LogBoyutlari() override {
    std::vector<std::pair<std::string, std::int64_t>> out;
    // Repacks each entry into the contract's pair type, keeping the order in which the log reports
    // them.
    for (auto& [kanal, bayt] : core::ShellLog::Boyutlar()) out.emplace_back(kanal, bayt);
    return out;
  }
  std::string SonHata() const override { return core::ShellLog::SonHata(); }
  std::string SonHataKod() const override { return core::ShellLog::SonHataKod(); }
  std::vector<PaketKlasorBilgi> PaketListesi() override { return core::ShellTani::PaketListesi(); }
  bool KurtarmaIstegiYaz(std::string_view tur, std::string_view sebep) override {
    return core::KurtarmaIstek::Yaz(tur, std::string(sebep));
  }
  std::string BekleyenKurtarma() const override { return core::KurtarmaIstek::Bekleyen(); }
  std::string SonKurtarma() const override { return core::KurtarmaIstek::SonUygulanan(); }
  // Has(AppRestart) returns the same constant, so the two answers cannot differ.
  bool KapatmaDestekleniyor() const override { return core::ShellYenidenBaslat::Destekleniyor; }
  void KontrolluKapat(std::string_view mesaj) override {
    core::ShellYenidenBaslat::Kapat(std::string(mesaj));
  }
  void DestekEkraniniAc() override { core::DestekEkrani::Ac(); }
};

ShellServices::ShellServices() : ShellServices(DefaultServiceParts()) {}

// Takes the parts over by move; a null part or an empty function is accepted and later shows up as
// null or as a missing capability. The configuration, crash and support objects are made here and
// are never null, which is why Config, Crash and Support can return references. Initialisation
// follows the declaration order in the class, so keep both lists in step.
ShellServices::ShellServices(ShellServiceParts parts)
    : _photoPicker(std::move(parts.photoPicker)),
      _avatar(std::move(parts.avatar)),
      _liveKit(std::move(parts.liveKit)),
      _audioDevice(std::move(parts.audioDevice)),
      _config(std::make_unique<ShellConfig>()),
      _crash(std::make_unique<ShellCrashLog>()),
      _haptics(std::move(parts.haptics)),
      _support(std::make_unique<ShellSupport>()),
      _push(std::move(parts.push)),
      _currentAuth(std::move(parts.currentAuth)),
      _ensureAuth(std::move(parts.ensureAuth)) {}

// Defined here because the three nested classes are complete only in this file, and unique_ptr
// needs the complete type to delete them.
ShellServices::~ShellServices() = default;

int ShellServices::ContractVersion() const {
  return ShellInfo::ContractVersion;
}

// Compares the name with each known capability in turn; a name that matches none is answered
// false, so a newer game can ask about things this shell has not heard of.
bool ShellServices::Has(std::string_view c) const {
  using C = ShellCapability;
  // Tests whether a maker function is set without calling it, so asking about sign-in does not
  // create the service.
  const bool auth = static_cast<bool>(_ensureAuth);
  if (c == C::Auth || c == C::AuthGoogle) return auth;
  if (c == C::PlayGames) return auth && auth::NativeAuthPolicy::ShowPlayGamesButton;
  if (c == C::LiveKit) return _liveKit != nullptr;
  if (c == C::VoipAudio) return _audioDevice != nullptr;
  // Depends on a running engine with a package id, so the answer can change from false to true
  // once the engine is up.
  if (c == C::Store) return !DefaultStoreUrl().empty();
  // Needs both the part and the platform constant; Push() may therefore return an object while
  // this is false.
  if (c == C::Push) return _push != nullptr && device::ShellPush::Destekleniyor;
  if (c == C::CrashRemote) return false;  // crash notes only reach the console
  // The null test must come first, since the part itself is asked next.
  if (c == C::AvatarPhotoPicker) return _photoPicker && _photoPicker->IsSupported();
  if (c == C::AvatarUpload || c == C::AvatarCatalog) return _avatar != nullptr;
  if (c == C::Haptics) return _haptics && _haptics->IsSupported();
  // True without a test, because the support object is made by the constructor.
  if (c == C::SupportDiagnostics || c == C::SupportRecovery) return true;
  if (c == C::ShellLogs) return core::ShellLog::Yazilabilir();
  if (c == C::AppRestart) return core::ShellYenidenBaslat::Destekleniyor;
  if (c == C::Share) return device::ShellPaylas::Destekleniyor;
  return false;
}

// Null in two cases: no function is set, or the function finds no current service. EnsureAuth is
// the call that may make one.
IShellAuth* ShellServices::Auth() const {
  return _currentAuth ? _currentAuth() : nullptr;
}
IShellAuth* ShellServices::EnsureAuth() {
  return _ensureAuth ? _ensureAuth() : nullptr;
}
// The pointer is borrowed: this object stays the owner, and callers must neither delete it nor use
// it after this object is gone. The same holds for the other accessors that return get().
IShellLiveKit* ShellServices::LiveKit() const {
  return _liveKit.get();
}
IShellAudioDevice* ShellServices::AudioDevice() const {
  return _audioDevice.get();
}
// The object holds no values of its own, so a reference kept by the game still reads the current
// record after the cached one has been reset and loaded again.
const IShellConfig& ShellServices::Config() const {
  return *_config;
}

// A const view of the live record: a package version written later shows through a reference taken
// earlier.
const ShellDeviceInfo& ShellServices::Device() {
  return ShellDeviceInfoWriter::Record();
}

void ShellServices::OpenUrl(std::string_view url) {
  // Blank text is dropped here; any other text goes to the system as given, without trimming.
  if (text::IsWhiteSpace(url)) return;
  if (auto* engine = platform::Engine::TryCurrent()) engine->system.OpenUrl(std::string(url));
}

// Has(Store) and OpenStore both take "" to mean that there is no store page, and a missing engine
// gives the same "". The id is trimmed first, so one made of spaces counts as missing.
std::string ShellServices::DefaultStoreUrl() {
  auto* engine = platform::Engine::TryCurrent();
  if (!engine) return "";
  const std::string id = text::Trim(engine->app.packageId);
  if (id.empty()) return "";
  return std::string(AppConfig::StoreBaseUrl) + "/store/apps/details?id=" + id;
}

void ShellServices::OpenStore(std::string_view storeUrl) {
  // An address from the caller wins and is trimmed; blank or omitted text falls back to this app's
  // own page.
  const std::string address =
      text::IsWhiteSpace(storeUrl) ? DefaultStoreUrl() : text::Trim(storeUrl);
  // Reached when the caller gave no address and the fallback had no engine or package id to build
  // one from.
  if (address.empty()) {
    ConsoleWarning("[Shell] OpenStore: bu platformda mağaza adresi yok.");
    return;
  }
  OpenUrl(address);
}

// Adding a handler makes sure the runner exists, so the event can be raised at all.
EventToken ShellServices::AddPauseChanged(std::function<void(bool)> handler) {
  ShellRuntime::Ensure();
  // The token is what the matching Remove call needs, so the caller has to keep it to unsubscribe.
  return ShellRuntime::PauseChanged().Add(std::move(handler));
}
// Removing does not call Ensure: no runner is needed to take a handler out.
void ShellServices::RemovePauseChanged(EventToken token) {
  ShellRuntime::PauseChanged().Remove(token);
}
EventToken ShellServices::AddFocusChanged(std::function<void(bool)> handler) {
  ShellRuntime::Ensure();
  return ShellRuntime::FocusChanged().Add(std::move(handler));
}
void ShellServices::RemoveFocusChanged(EventToken token) {
  ShellRuntime::FocusChanged().Remove(token);
}
EventToken ShellServices::AddQuitting(std::function<void()> handler) {
  ShellRuntime::Ensure();
  return ShellRuntime::Quitting().Add(std::move(handler));
}
void ShellServices::RemoveQuitting(EventToken token) {
  ShellRuntime::Quitting().Remove(token);
}
EventToken ShellServices::AddBackPressed(std::function<void()> handler) {
  ShellRuntime::Ensure();
  return ShellRuntime::BackPressed().Add(std::move(handler));
}
void ShellServices::RemoveBackPressed(EventToken token) {
  ShellRuntime::BackPressed().Remove(token);
}

// Never null, so crash notes can be written without asking Has first; Has(CrashRemote) stays
// false.
IShellCrash& ShellServices::Crash() const {
  return *_crash;
}
IShellPush* ShellServices::Push() const {
  return _push.get();
}

// Every known call answers at once; the texts go into the answers unescaped.
Task<std::string> ShellServices::Call(std::string_view name, std::string_view json) {
  using N = ShellCallNames;
  if (name == N::Info) {
    const auto& d = Device();
    // Numbers are written bare and the two texts between quotes.
    return Task<std::string>::FromResult(
        "{\"contract\":" + std::to_string(ShellInfo::ContractVersion) +
        ",\"shellBuild\":" + std::to_string(d.ShellBuild()) + ",\"appVersion\":\"" +
        d.AppVersion() + "\",\"platform\":\"" + d.Platform() + "\"}");
  }
  if (name == N::Tani) return Task<std::string>::FromResult(core::ShellTani::AlanlarJson());
  if (name == N::KurtarmaMenusu) {
    // The limited duration is both used and sent back, so a caller that asked for 5 seconds reads
    // 30 in the answer.
    const int sure = KurtarmaSuresi(json);
    const bool acildi = core::DestekEkrani::KurtarmaMenusuAc(sure);
    return Task<std::string>::FromResult("{\"acildi\":" + Bool(acildi) +
                                         ",\"sureSaniye\":" + std::to_string(sure) + "}");
  }
  if (name == N::Paylas) {
    const bool acildi =
        device::ShellPaylas::Ac(JsonMini::String(json, "metin"), JsonMini::String(json, "baslik"));
    return Task<std::string>::FromResult("{\"acildi\":" + Bool(acildi) + "}");
  }
  // This call takes no arguments; json is not read.
  if (name == N::PushIzin)
    return Task<std::string>::FromResult("{\"izin\":" + Bool(device::ShellPush::IzinVar()) + "}");
  // Copied into a string because the name is only a view, and the text is needed twice: in the
  // message and as the exception's own call name.
  const std::string callName(name);
  // An unknown name is not thrown from here but returned as a failed task, so the caller meets the
  // error where it takes the result. The message carries the contract and build numbers to show
  // which shell refused the name.
  return Task<std::string>::FromError(std::make_exception_ptr(
      ShellCallException("Shell.Call: bilinmeyen ad '" + callName + "' (kontrat " +
                             std::to_string(ShellInfo::ContractVersion) + ", kabuk " +
                             std::to_string(ShellInfo::Build) + ")",
                         callName)));
}

IShellPhotoPicker* ShellServices::PhotoPicker() const {
  return _photoPicker.get();
}
IShellAvatar* ShellServices::Avatar() const {
  return _avatar.get();
}
IShellHaptics* ShellServices::Haptics() const {
  return _haptics.get();
}
// Safe to dereference because the constructor makes the object and nothing replaces it.
IShellSupport& ShellServices::Support() const {
  return *_support;
}

}  // namespace zarnovel
