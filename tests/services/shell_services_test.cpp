/*
 * Checks the object through which a game reaches the shell, from what it offers to what each call
 * leaves behind. Tests build it either with its default parts or with mocks passed in, call it as
 * a game would, and then look at the test platform: opened addresses, captured console lines,
 * files and frame-driven events. The configuration, device record, log and event lists are reached
 * through static members, so their state belongs to the platform rather than to one services
 * object. For that reason tests that vary the app or its configuration build a new platform for
 * each case.
 */
#include "services/shell_services.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/support/shell_log.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "platform/engine.hpp"
#include "shell/app_config.hpp"
#include "shell/device_info_writer.hpp"
#include "shell/shell.hpp"
#include "shell/shell_runtime.hpp"
#include "zarnovel/call_exception.hpp"
#include "zarnovel/shell_info.hpp"

namespace zarnovel {
namespace {

using ::testing::NiceMock;
using ::testing::Return;

// Matched against the console as a whole, so a change of wording in the loader must be made here
// as well.
constexpr const char* kMissingConfig =
    "[AppConfig] Resources/AppConfig.asset bulunamadı; varsayılan URL kullanılıyor.";
constexpr const char* kDefaultStore =
    "https://play.google.com/store/apps/details?id=com.melvask.zarnovel";

// Call this before the configuration is first read. The file written is AppConfig.json, while the
// console messages speak of AppConfig.asset.
void WriteAppConfig(testkit::TestPlatform& platform, const std::string& json) {
  testkit::WriteFile(platform.folders().resources / "AppConfig.json", json);
}

// IsSupported is the one answer the tests set; the others keep gMock's defaults. The NiceMock
// wrapper used at each creation silences warnings about calls without expectations.
class MockPicker : public IShellPhotoPicker {
 public:
  MOCK_METHOD(bool, IsSupported, (), (const, override));
  MOCK_METHOD(bool, IsAvailable, (), (const, override));
  MOCK_METHOD(bool, IsBusy, (), (const, override));
  MOCK_METHOD(std::int64_t, MaxBytes, (), (const, override));
  MOCK_METHOD(Task<PhotoPickResult>, PickAsync, (std::int64_t), (override));
  MOCK_METHOD(std::optional<std::vector<std::uint8_t>>, ReadBytes,
              (const std::optional<PickedPhoto>&), (override));
  MOCK_METHOD(bool, DeleteTemp, (const std::optional<PickedPhoto>&), (override));
  MOCK_METHOD(int, ClearTemp, (), (override));
};

// Used with IsSupported returning false, to show that a plugged part can still leave its
// capability off.
class MockHaptics : public IShellHaptics {
 public:
  MOCK_METHOD(bool, IsSupported, (), (const, override));
  MOCK_METHOD(bool, HasAmplitudeControl, (), (const, override));
  MOCK_METHOD(void, Play, (const std::string&), (override));
  MOCK_METHOD(void, Cancel, (), (override));
};

// No behaviour is set on it in these tests; they need its presence and its address.
class MockPush : public IShellPush {
 public:
  MOCK_METHOD(Task<bool>, RequestPermission, (), (override));
  MOCK_METHOD(Task<std::optional<std::string>>, GetToken, (), (override));
  MOCK_METHOD(EventToken, AddTokenChanged, (std::function<void(const std::string&)>), (override));
  MOCK_METHOD(void, RemoveTokenChanged, (EventToken), (override));
  MOCK_METHOD(EventToken, AddMessageReceived, (std::function<void(const std::string&)>),
              (override));
  MOCK_METHOD(void, RemoveMessageReceived, (EventToken), (override));
  MOCK_METHOD(Task<std::optional<std::string>>, GetInitialMessage, (), (override));
  MOCK_METHOD(void, Clear, (), (override));
};

// Create and the error check are left without actions, because the capability test just plugs the
// object in.
class MockLiveKit : public IShellLiveKit {
 public:
  MOCK_METHOD(std::shared_ptr<ILiveKitBridge>, Create, (std::shared_ptr<ILiveKitBridgeHost>),
              (override));
  MOCK_METHOD(bool, IsNonFatalStartRecordingError, (std::string_view), (const, override));
};

class MockAudioDevice : public IShellAudioDevice {
 public:
  MOCK_METHOD(bool, IsCommunicationMode, (), (const, override));
  MOCK_METHOD(LiveKitAudioOutput, Output, (), (const, override));
  MOCK_METHOD(void, SetOutput, (LiveKitAudioOutput), (override));
};

class MockAvatar : public IShellAvatar {
 public:
  MOCK_METHOD(std::int64_t, UploadMaxBytes, (), (const, override));
  MOCK_METHOD(std::string, ResolvePictureUrl, (std::string_view), (const, override));
  MOCK_METHOD(bool, IsSystemAvatar, (std::string_view), (const, override));
  MOCK_METHOD(bool, IsUserMedia, (std::string_view), (const, override));
  MOCK_METHOD(bool, IsRemotePicture, (std::string_view), (const, override));
  MOCK_METHOD(bool, IsAcceptedImage, (std::span<const std::uint8_t>, std::string&),
              (const, override));
  MOCK_METHOD(Task<AvatarUploadResult>, UploadAsync,
              (std::vector<std::uint8_t>, std::string, std::string), (override));
  // Shares its name with the mock above. gMock tells the two apart by their parameters, three
  // against two, so an expectation on UploadAsync must spell out its arguments.
  MOCK_METHOD(Task<AvatarUploadResult>, UploadAsync, (std::optional<PickedPhoto>, bool),
              (override));
  MOCK_METHOD(std::shared_ptr<const std::vector<CatalogAvatar>>, CachedCatalog, (),
              (const, override));
  MOCK_METHOD(Task<AvatarCatalogResult>, LoadCatalogAsync, (bool), (override));
};

// Unlike the other mocks it lives on the test's stack: the parts receive functions that return a
// raw pointer, so the services do not own it and it must outlive them.
class MockAuth : public IShellAuth {
 public:
  MOCK_METHOD(bool, IsReady, (), (const, override));
  MOCK_METHOD(std::optional<std::string>, LastError, (), (const, override));
  MOCK_METHOD(bool, IsGuest, (), (const, override));
  MOCK_METHOD(AuthSessionKind, SessionKind, (), (const, override));
  MOCK_METHOD(std::string, CurrentPhotoUrl, (), (const, override));
  MOCK_METHOD(EventToken, AddUserChanged, (std::function<void()>), (override));
  MOCK_METHOD(void, RemoveUserChanged, (EventToken), (override));
  MOCK_METHOD(Task<bool>, EnsureInitializedAsync, (), (override));
  MOCK_METHOD(Task<std::optional<std::string>>, GetIdTokenAsync, (bool), (override));
  MOCK_METHOD(Task<std::string>, SignInGuestAsync, (), (override));
  MOCK_METHOD(Task<std::string>, SignInGoogleAsync, (), (override));
  MOCK_METHOD(Task<std::string>, SignInPlayGamesAsync, (), (override));
  MOCK_METHOD(Task<std::string>, LinkGuestAsync, (ShellAuthProvider, std::function<void()>),
              (override));
  MOCK_METHOD(void, SignOutSocial, (), (override));
};

// Gives each test a new platform with the default app. Tests that need another app record, or
// several platforms in a row, use plain TEST and build their own, so that two platforms do not
// exist at once.
class ShellServicesTest : public ::testing::Test {
 protected:
  testkit::TestPlatform platform;
  // Must follow platform, whose engine it refers to.
  platform::Engine& engine = platform.engine();
};

// ---- capabilities -----------------------------------------------------------

struct CapabilityCase {
  std::string name;
  bool bare;     // nothing of the later parts plugged in
  bool plugged;  // every part plugged in; the picker supported, haptics not
};

TEST_F(ShellServicesTest, CapabilitiesFollowThePluggedPartsAndCompareExactly) {
  // "store" and "share" hold even without plugged parts. The last rows pin exact comparison:
  // another letter case, a leading blank, an empty name and an unknown name are all refused.
  const std::vector<CapabilityCase> cases = {
      {"auth", false, true},
      {"auth.google", false, true},
      {"auth.playGames", false, true},
      {"livekit", false, true},
      {"audio.voip", false, true},
      {"store", true, true},
      {"push", false, true},
      {"crash.remote", false, false},
      {"avatar.photoPicker", false, true},
      {"avatar.upload", false, true},
      {"avatar.catalog", false, true},
      {"haptics", false, false},
      {"shell.logs", false, false},  // the log is not set up in this test
      {"share", true, true},
      {"Auth", false, false},
      {"AUTH.GOOGLE", false, false},
      {" auth", false, false},
      {"", false, false},
      {"camera", false, false},
  };

  ShellServices bare{ShellServiceParts{}};

  auto picker = std::make_unique<NiceMock<MockPicker>>();
  // The picker says it is supported and the haptics say they are not, so the same check gives true
  // for one plugged part and false for the other.
  ON_CALL(*picker, IsSupported()).WillByDefault(Return(true));
  auto haptics = std::make_unique<NiceMock<MockHaptics>>();
  ON_CALL(*haptics, IsSupported()).WillByDefault(Return(false));
  NiceMock<MockAuth> auth;
  ShellServiceParts parts;
  parts.photoPicker = std::move(picker);
  parts.haptics = std::move(haptics);
  parts.push = std::make_unique<NiceMock<MockPush>>();
  parts.liveKit = std::make_unique<NiceMock<MockLiveKit>>();
  parts.audioDevice = std::make_unique<NiceMock<MockAudioDevice>>();
  parts.avatar = std::make_unique<NiceMock<MockAvatar>>();
  parts.currentAuth = [&] { return &auth; };
  parts.ensureAuth = [&] { return &auth; };
  // Takes over the mocks held by unique_ptr. The auth mock is declared earlier and is therefore
  // destroyed after the services that point to it.
  ShellServices full{std::move(parts)};

  for (const auto& c : cases) {
    EXPECT_EQ(bare.Has(c.name), c.bare) << "bare: '" << c.name << "'";
    EXPECT_EQ(full.Has(c.name), c.plugged) << "plugged: '" << c.name << "'";
  }
  // "crash.remote" is refused although a crash service exists.
  EXPECT_EQ(&full.Crash(), &full.Crash());
}

TEST_F(ShellServicesTest, ExtensionsHandOutTheObjectsTheServicesHold) {
  auto picker = std::make_unique<NiceMock<MockPicker>>();
  auto haptics = std::make_unique<NiceMock<MockHaptics>>();
  auto push = std::make_unique<NiceMock<MockPush>>();
  auto avatar = std::make_unique<NiceMock<MockAvatar>>();
  // Raw pointers are taken before the moves below, which leave the unique_ptrs null; they serve
  // later as the expected identities.
  auto* pickerPtr = picker.get();
  auto* hapticsPtr = haptics.get();
  auto* pushPtr = push.get();
  auto* avatarPtr = avatar.get();
  NiceMock<MockAuth> auth;
  // Models a sign-in service made on demand: currentAuth answers null until ensureAuth has run
  // once.
  bool created = false;
  ShellServiceParts parts;
  parts.photoPicker = std::move(picker);
  parts.haptics = std::move(haptics);
  parts.push = std::move(push);
  parts.avatar = std::move(avatar);
  parts.currentAuth = [&]() -> IShellAuth* { return created ? &auth : nullptr; };
  parts.ensureAuth = [&]() -> IShellAuth* {
    created = true;
    return &auth;
  };
  ShellServices services{std::move(parts)};

  EXPECT_EQ(services.PhotoPicker(), pickerPtr);
  EXPECT_EQ(services.Haptics(), hapticsPtr);
  EXPECT_EQ(services.Push(), pushPtr);
  EXPECT_EQ(services.Avatar(), avatarPtr);
  // The order of these three checks matters. Auth must not create anything by itself, EnsureAuth
  // creates, and after that Auth finds the same object.
  EXPECT_EQ(services.Auth(), nullptr);
  EXPECT_EQ(services.EnsureAuth(), &auth);
  EXPECT_EQ(services.Auth(), &auth);
  EXPECT_EQ(&services.Support(), &services.Support());

  ShellServices bare{ShellServiceParts{}};
  // With neither auth function set, both calls answer null. Invoking an empty std::function would
  // throw std::bad_function_call instead.
  EXPECT_EQ(bare.Auth(), nullptr);
  EXPECT_EQ(bare.EnsureAuth(), nullptr);
  EXPECT_EQ(bare.LiveKit(), nullptr);
  EXPECT_EQ(bare.Push(), nullptr);
}

TEST_F(ShellServicesTest, ShellLogsCapabilityFollowsTheLog) {
  ShellServices services;
  // The same services object answers false here and true after Kur, so the capability is worked
  // out at each question and not fixed at construction.
  EXPECT_FALSE(services.Has(ShellCapability::ShellLogs));
  core::ShellLog::Kur();
  // Stops the test if the log could not be set up; otherwise the next check would blame the
  // capability.
  ASSERT_TRUE(core::ShellLog::Yazilabilir());
  EXPECT_TRUE(services.Has(ShellCapability::ShellLogs));
}

TEST_F(ShellServicesTest, DefaultInstallIsAShellServicesOfContractFour) {
  auto& services = Shell::Services();
  EXPECT_NE(dynamic_cast<ShellServices*>(&services), nullptr);
  // A game reaches the newer members by casting from the base contract, so the installed object
  // must really derive from this interface, not merely report the number 4.
  auto* v4 = dynamic_cast<IShellServicesV4*>(&services);
  ASSERT_NE(v4, nullptr);
  EXPECT_EQ(services.ContractVersion(), 4);
  EXPECT_EQ(ShellInfo::Build, 1);
}

// ---- configuration ----------------------------------------------------------

struct ApiBaseCase {
  std::optional<std::string> configJson;  // none: no record in the app
  std::string expected;
};

TEST(ShellConfigTest, ApiBaseUrlDropsTrailingSlashesAndReadsNullAsEmpty) {
  // Every trailing slash goes, so "///" shrinks to nothing. A member that is present but null or
  // empty gives an empty address, whereas an absent member or an absent record gives the built-in
  // one.
  const std::vector<ApiBaseCase> cases = {
      {R"({"apiBaseUrl":"https://api.test/api"})", "https://api.test/api"},
      {R"({"apiBaseUrl":"https://api.test/api//"})", "https://api.test/api"},
      {R"({"apiBaseUrl":"https://api.test/api/"})", "https://api.test/api"},
      {R"({"apiBaseUrl":"///"})", ""},
      {R"({"apiBaseUrl":null})", ""},
      {R"({"apiBaseUrl":""})", ""},
      {R"({"paketBaseUrl":"http://p"})", AppConfig::CanliApi},
      {std::nullopt, AppConfig::CanliApi},
  };
  for (const auto& c : cases) {
    // A new platform for each case keeps the record written for one case from being read by the
    // next.
    testkit::TestPlatform platform;
    if (c.configJson) WriteAppConfig(platform, *c.configJson);
    ShellServices services;
    EXPECT_EQ(services.Config().ApiBaseUrl(), c.expected) << c.configJson.value_or("(none)");
  }
}

TEST_F(ShellServicesTest, MissingRecordGivesFreshDefaultsAndOneWarning) {
  ShellServices services;
  const auto& config = services.Config();
  // Repeats the reads to show that the values stay the same and that a missing record is not
  // reported again.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(config.ApiBaseUrl(), "https://api.zarnovel.example/api");
    EXPECT_EQ(config.LiveKitUrl(), AppConfig::CanliLiveKit);
    EXPECT_EQ(config.DefaultOdaUuid(), "11111111-1111-1111-1111-111111111111");
    EXPECT_EQ(config.PlayGamesAppId(), AppConfig::PlayGamesAppId);
    EXPECT_EQ(config.ReferenceResolution(), (Vector2{1920, 940}));
  }
  EXPECT_EQ(AppConfig::Instance().paketBaseUrl, "https://cdn.zarnovel.example/paket");
  EXPECT_EQ(AppConfig::Instance().googleWebClientId, AppConfig::GoogleWebClientId);
  // Three rounds of five reads, plus the two direct ones, still leave a single warning.
  EXPECT_EQ(platform.console().CountContaining(kMissingConfig), 1u);
  EXPECT_TRUE(platform.console().Contains(platform::LogType::Warning, kMissingConfig));
}

TEST_F(ShellServicesTest, RecordMembersOverrideDefaultsAndWrongTypesKeepThem) {
  // Mixes valid members with two that must have no effect: a number where the id should be text
  // keeps the default, and an unknown name is ignored. Neither produces a console line, as the
  // last check shows.
  WriteAppConfig(platform, nlohmann::json{{"apiBaseUrl", "http://127.0.0.1:9/api/"},
                                          {"livekitUrl", "ws://127.0.0.1:7880"},
                                          {"referenceResolution", {1280, 720}},
                                          {"defaultOdaUuid", 42},
                                          {"playGamesAppId", "123456789012"},
                                          {"unknownMember", true}}
                               .dump());
  ShellServices services;
  const auto& config = services.Config();
  EXPECT_EQ(config.ApiBaseUrl(), "http://127.0.0.1:9/api");
  EXPECT_EQ(config.LiveKitUrl(), "ws://127.0.0.1:7880");
  EXPECT_EQ(config.ReferenceResolution(), (Vector2{1280, 720}));
  EXPECT_EQ(config.DefaultOdaUuid(), AppConfig::DefaultOdaUuid);
  EXPECT_EQ(config.PlayGamesAppId(), "123456789012");
  // Not mentioned in the record, so it keeps its default although other members were overridden.
  EXPECT_EQ(AppConfig::Instance().paketBaseUrl, AppConfig::CanliPaket);
  EXPECT_FALSE(platform.console().Contains("[AppConfig]"));
}

TEST_F(ShellServicesTest, UnreadableRecordGivesDefaultsAndSaysWhy) {
  // Cut off after the colon, so parsing fails as a whole and no member can be used.
  WriteAppConfig(platform, "{\"apiBaseUrl\": ");
  ShellServices services;
  EXPECT_EQ(services.Config().ApiBaseUrl(), AppConfig::CanliApi);
  // The second read is deliberate: together with the count below it shows that the failure is
  // reported once, not at each read.
  EXPECT_EQ(services.Config().ApiBaseUrl(), AppConfig::CanliApi);
  EXPECT_EQ(platform.console().CountContaining("[AppConfig] Resources/AppConfig.asset okunamadı"),
            1u);
}

TEST(ShellConfigTest, PlayGamesIsConfiguredUnlessTheIdIsBlankOrZero) {
  // The id is judged without its surrounding blanks: " 0 " counts as zero and " 123 " as a real
  // id.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"123456789012", true}, {" 123 ", true}, {"0", false},
      {" 0 ", false},         {"", false},     {" \t", false},
  };
  for (const auto& [id, expected] : cases) {
    testkit::TestPlatform platform;
    WriteAppConfig(platform, nlohmann::json{{"playGamesAppId", id}}.dump());
    ShellServices services;
    EXPECT_EQ(services.Config().PlayGamesConfigured(), expected) << "'" << id << "'";
  }
}

// ---- device record ----------------------------------------------------------

TEST_F(ShellServicesTest, DeviceIsMadeOnceFromTheAppAndKeepsThePackageVersion) {
  ShellServices services;
  auto& device = services.Device();
  EXPECT_EQ(&services.Device(), &device);
  EXPECT_EQ(device.AppVersion(), "1.4.0");
  EXPECT_EQ(device.ShellBuild(), 1);
  EXPECT_EQ(device.BuildGuid(), "test-build-guid");
  EXPECT_EQ(device.Platform(), "android");
  EXPECT_EQ(device.DeviceModel(), "Test Device");
  EXPECT_EQ(device.OsVersion(), "Android 14 (test)");
  EXPECT_EQ(device.DeviceId(), "test-device-id");
  EXPECT_EQ(device.EngineVersion(), "zarnovel-test 1");
  // Empty until a package has been announced, which differs from an empty version string.
  EXPECT_EQ(device.PackageVersion(), std::nullopt);

  // The writer changes the record already handed out: device was obtained earlier and shows the
  // new version without being fetched again.
  ShellDeviceInfoWriter::SetPackageVersion("p1-7");
  EXPECT_EQ(device.PackageVersion(), "p1-7");
  EXPECT_EQ(&services.Device(), &device);
}

TEST(ShellDeviceTest, PlatformNameComesFromTheEngine) {
  struct Case {
    std::string platform;
    bool editor;
    std::string expected;
  };
  // Names other than "android" and "ios" are reported as "other", as "linux" shows. The editor
  // flag is stronger than the name, so "android" in the editor gives "editor".
  const std::vector<Case> cases = {
      {"android", false, "android"}, {"ios", false, "ios"},       {"other", false, "other"},
      {"linux", false, "other"},     {"android", true, "editor"}, {"ios", true, "editor"},
  };
  for (const auto& c : cases) {
    auto app = testkit::TestPlatformOptions::DefaultApp();
    app.platform = c.platform;
    app.isEditor = c.editor;
    testkit::TestPlatform platform({.app = app});
    ShellServices services;
    EXPECT_EQ(services.Device().Platform(), c.expected) << c.platform << " editor=" << c.editor;
  }
}

// ---- addresses --------------------------------------------------------------

TEST_F(ShellServicesTest, OpenUrlIgnoresBlankAddresses) {
  ShellServices services;
  // The last entry is a no-break space, two bytes in UTF-8, so the blank test has to know more
  // than the ASCII blanks.
  for (const char* blank : {"", " ", "\t\n", "\u00a0"}) services.OpenUrl(blank);
  // A default string_view has a null data pointer as well as zero length, so it checks more than
  // the empty literal does.
  services.OpenUrl(std::string_view{});
  EXPECT_TRUE(engine.system.openedUrls().empty());
  services.OpenUrl("https://zarnovel.example/yardim");
  EXPECT_EQ(engine.system.openedUrls(),
            std::vector<std::string>{"https://zarnovel.example/yardim"});
}

TEST_F(ShellServicesTest, OpenStoreTrimsTheGivenAddressOrUsesTheAppsPage) {
  // Outer blanks are removed before opening, and other schemes such as "market:" pass unchanged.
  // An address that is empty after trimming means the app's own page.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  https://store.test/app?id=1 \t", "https://store.test/app?id=1"},
      {"market://details?id=x", "market://details?id=x"},
      {"", kDefaultStore},
      {"   ", kDefaultStore},
  };
  ShellServices services;
  std::vector<std::string> expected;
  for (const auto& [given, opened] : cases) {
    services.OpenStore(given);
    expected.push_back(opened);
  }
  // Leaving the argument out has to behave like a blank one, so the default page is opened a third
  // time.
  services.OpenStore();
  expected.push_back(kDefaultStore);
  EXPECT_EQ(engine.system.openedUrls(), expected);
  EXPECT_EQ(ShellServices::DefaultStoreUrl(), kDefaultStore);
  // The warning belongs to apps without a store page; here there was one to fall back on.
  EXPECT_FALSE(platform.console().Contains("OpenStore"));
}

TEST(ShellStoreTest, WithoutAPackageIdThereIsNoStorePage) {
  auto app = testkit::TestPlatformOptions::DefaultApp();
  // A package id made of blanks counts as no id, so no default page can be formed from it.
  app.packageId = "  ";
  testkit::TestPlatform platform({.app = app});
  ShellServices services;
  EXPECT_FALSE(services.Has(ShellCapability::Store));
  services.OpenStore();
  services.OpenStore(" ");
  EXPECT_TRUE(platform.engine().system.openedUrls().empty());
  // One line for each of the two calls above, the one without an argument and the blank one.
  EXPECT_EQ(
      platform.console().CountContaining("[Shell] OpenStore: bu platformda mağaza adresi yok."),
      2u);
  // An explicit address does not depend on the package id, so it opens even though the Store
  // capability is refused.
  services.OpenStore("https://store.test/x");
  EXPECT_EQ(platform.engine().system.openedUrls(),
            std::vector<std::string>{"https://store.test/x"});
}

// ---- lifecycle events -------------------------------------------------------

TEST_F(ShellServicesTest, LifecycleHandlersRunThroughTheRunner) {
  ShellServices services;
  // Checked before a handler is added, because adding the first one is what brings the runner into
  // being.
  ASSERT_EQ(ShellRuntime::Instance(), nullptr);
  std::vector<std::string> seen;
  const auto pause =
      services.AddPauseChanged([&](bool p) { seen.push_back(p ? "pause" : "resume"); });
  EXPECT_NE(ShellRuntime::Instance(), nullptr) << "adding a handler creates the runner";
  const auto focus =
      services.AddFocusChanged([&](bool f) { seen.push_back(f ? "focus" : "blur"); });
  const auto back = services.AddBackPressed([&] { seen.push_back("back"); });
  const auto quit = services.AddQuitting([&] { seen.push_back("quit"); });

  engine.NotifyPause(true);
  engine.NotifyFocus(false);
  // The Escape key is what reaches the game as a back press; the frame run next lets it be
  // handled.
  engine.system.PressKey(platform::Key::Escape);
  platform.RunFrames(1);
  EXPECT_EQ(seen, (std::vector<std::string>{"pause", "blur", "back"}));

  services.RemovePauseChanged(pause);
  services.RemoveFocusChanged(focus);
  services.RemoveBackPressed(back);
  // Repeats the earlier triggers after the removals. The list must not grow from them, so "quit"
  // is the single new entry at the end.
  engine.NotifyPause(false);
  engine.NotifyFocus(true);
  engine.system.PressKey(platform::Key::Escape);
  platform.RunFrames(1);
  engine.Quit();
  platform.RunFrames(1);
  EXPECT_EQ(seen, (std::vector<std::string>{"pause", "blur", "back", "quit"}));
  services.RemoveQuitting(quit);
  // The event list is static and outlives the services object, so a handler has to be removed by
  // its token.
  EXPECT_TRUE(ShellRuntime::Quitting().Empty());
}

TEST_F(ShellServicesTest, ATokenOfOneEventRemovesNothingFromAnother) {
  // A game that hands its pause token to RemoveQuitting must not unsubscribe
  // the handlers that were registered on the quit event (the shell's Stop among them).
  ShellServices services;
  int quits = 0;
  const auto quit = services.AddQuitting([&] { ++quits; });
  const auto pause = services.AddPauseChanged([](bool) {});
  const auto focus = services.AddFocusChanged([](bool) {});
  const auto back = services.AddBackPressed([] {});
  for (const EventToken other : {pause, focus, back}) {
    // Tokens must differ across events too. If each event numbered its own from the same start,
    // the first pause token would equal the first quit token and remove that handler.
    EXPECT_NE(other, quit);
    services.RemoveQuitting(other);
  }
  // The same mix-up the other way round: a quit token must leave the pause handler in place.
  services.RemovePauseChanged(quit);
  EXPECT_EQ(ShellRuntime::Quitting().Count(), 1u);
  EXPECT_EQ(ShellRuntime::PauseChanged().Count(), 1u);
  engine.Quit();
  platform.RunFrames(1);
  EXPECT_EQ(quits, 1);
}

TEST_F(ShellServicesTest, TheGameGetsTheDeviceRecordReadOnly) {
  ShellServices services;
  IShellServices& contract = services;
  // Checked at compile time through the contract type, so returning a writable record would break
  // the build rather than fail a test. The call inside decltype is not evaluated.
  static_assert(std::is_same_v<decltype(contract.Device()), const ShellDeviceInfo&>);
  static_assert(!std::is_assignable_v<decltype(contract.Device()), ShellDeviceInfo>);
  // The shell's own writer can still change what the game sees through its const reference.
  ShellDeviceInfoWriter::SetPackageVersion("p1-9");
  EXPECT_EQ(contract.Device().PackageVersion(), "p1-9");
}

// ---- crash notes ------------------------------------------------------------

TEST_F(ShellServicesTest, CrashNotesWriteTheirConsoleLines) {
  ShellServices services;
  auto& crash = services.Crash();
  crash.SetUserId("u-42");
  crash.SetKey("masa", "7");
  crash.Log("el bitti");
  // make_exception_ptr wraps the exception without throwing it, so Report must work from the
  // pointer alone.
  crash.Report(std::make_exception_ptr(std::runtime_error("kart yok")), "DagitEl");
  // Without a context the text between the prefix and the colon stays empty, which gives
  // "[ShellCrash] : ".
  crash.Report(std::make_exception_ptr(std::logic_error("sira")));

  const auto lines = platform.console().Captured();
  // Fatal because the lines are indexed below. Five calls give five lines, so nothing else may
  // write to the console here.
  ASSERT_EQ(lines.size(), 5u);
  const std::vector<std::pair<platform::LogType, std::string>> expected = {
      {platform::LogType::Log, "[ShellCrash] userId=u-42"},
      {platform::LogType::Log, "[ShellCrash] masa=7"},
      {platform::LogType::Log, "[ShellCrash] el bitti"},
      {platform::LogType::Warning, "[ShellCrash] DagitEl: "},
      {platform::LogType::Warning, "[ShellCrash] : "},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i].type, expected[i].first) << i;
    // A prefix comparison, because the two reports go on with details of the exception; those are
    // searched for separately below.
    EXPECT_TRUE(lines[i].message.starts_with(expected[i].second)) << lines[i].message;
  }
  EXPECT_EQ(lines[0].message, expected[0].second);
  EXPECT_NE(lines[3].message.find("runtime_error"), std::string::npos) << lines[3].message;
  EXPECT_NE(lines[3].message.find("kart yok"), std::string::npos);
  EXPECT_NE(lines[4].message.find("sira"), std::string::npos);
}

// ---- named calls ------------------------------------------------------------

TEST_F(ShellServicesTest, UnknownCallNamesFailWithTheirName) {
  ShellServices services;
  for (const std::string name : {"x.bilinmeyen", "Shell.info", ""}) {
    auto task = services.Call(name, "{}");
    // The failure travels inside the task: Call itself returns normally, and the exception comes
    // out when Result is asked for.
    ASSERT_TRUE(task.IsFaulted()) << name;
    try {
      (void)task.Result();
      // Reached if Result returns instead of throwing; without it such a case would pass
      // unnoticed.
      ADD_FAILURE() << "no failure for '" << name << "'";
    } catch (const ShellCallException& e) {
      EXPECT_EQ(e.CallName(), name);
      // The message carries the contract number and the shell build, 4 and 1 here, so it has to
      // change together with either of them.
      EXPECT_EQ(std::string(e.what()),
                "Shell.Call: bilinmeyen ad '" + name + "' (kontrat 4, kabuk 1)");
    }
  }
}

// ---- support ----------------------------------------------------------------

TEST_F(ShellServicesTest, SupportReadsTheShellLog) {
  ShellServices services;
  auto& support = services.Support();
  // The channel names are available before the log has been set up.
  EXPECT_EQ(support.LogKanallari(), (std::vector<std::string>{"boot", "package", "crash"}));

  core::ShellLog::Kur();
  core::ShellLog::Boot("destek_denemesi", "ayrinti");
  core::ShellLog::Hata("kart_hatasi", "el dagitilamadi");

  // Channel names ignore letter case, so "BOOT" reads "boot". They are not trimmed, so "boot "
  // below finds nothing, like the unknown and blank names.
  const auto lines = support.LogSatirlari("BOOT", 50);
  ASSERT_FALSE(lines.empty());
  // The newest line comes last, with the event and its detail joined by a blank.
  EXPECT_NE(lines.back().find("destek_denemesi ayrinti"), std::string::npos) << lines.back();
  for (const char* bad : {"", " ", "logs", "boot "})
    EXPECT_TRUE(support.LogSatirlari(bad, 5).empty());

  const auto sizes = support.LogBoyutlari();
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.front().first, "boot");
  EXPECT_GT(sizes.front().second, 0);
  // The first argument given to Hata is kept as the last error code, while SonHata hands on the
  // log's own text.
  EXPECT_EQ(support.SonHataKod(), "kart_hatasi");
  EXPECT_EQ(support.SonHata(), core::ShellLog::SonHata());
}

}  // namespace
}  // namespace zarnovel
