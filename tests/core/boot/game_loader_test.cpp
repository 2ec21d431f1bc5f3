// The game code loader with the real modules of game/: where the code comes from,
// what the loading screen shows on the way, every failure of the load, the first
// scene and the stop at quit.

#include "core/boot/game_loader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/boot/patch_screen.hpp"
#include "core/package/paket_depo.hpp"
#include "kit/linked_game.hpp"
#include "kit/test_platform.hpp"
#include "platform/file_util.hpp"
#include "shell/shell.hpp"
#include "shell/shell_runtime.hpp"

namespace zarnovel::core {
namespace {

namespace fs = std::filesystem;
// Holds one folder per variant ("sample", "broken_noentry" and so on), laid out so that CopyRoot
// can place it as an embedded or a downloaded code root.
const fs::path kHot = fs::path(ZARNOVEL_GAME_DIR) / "hot";
// Serves both as the package version and as the folder name below hot/. Expected texts further
// down spell it out as p1-test, so a change here has to be made there too.
constexpr const char* kSurum = "p1-test";

// A loading-screen view that remembers what it was told.
class RecordingView final : public IPatchScreen {
 public:
  void SetProgress(float value01) override { progress.push_back(value01); }
  // A cleared status (nullopt) is not recorded, so the indexes and exact lists the tests compare
  // count real texts only.
  void SetStatus(const std::optional<std::string>& text) override {
    if (text) statuses.push_back(*text);
  }
  // Keeps the message as given, nullopt included. One flag covers both callbacks: it is true as
  // soon as either of them can be called.
  void ShowError(const std::optional<std::string>& message, ScreenAction retry,
                 ScreenAction store) override {
    error = message;
    hadActions = static_cast<bool>(retry) || static_cast<bool>(store);
  }
  void ShowSupportButton(ScreenAction) override {}
  void Hide() override { hidden = true; }

  // Compares the whole text, so "(1/3)" and "(3/3)" of the same message are told apart.
  bool Shows(const std::string& status) const {
    for (const auto& s : statuses)
      if (s == status) return true;
    return false;
  }

  // Kept in order of arrival and never cleared, because tests look at the tail of the sequence and
  // at its direction.
  std::vector<float> progress;
  std::vector<std::string> statuses;
  std::optional<std::string> error;
  bool hadActions = false;
  bool hidden = false;
};

// Sets `done` when LoadHot has ended, whether the game started or the load failed; success has to
// be asked of GameLoader::Started(). The flag is taken by reference, so it must live as long as
// the routine runs.
Routine RunLoad(bool& done) {
  co_await NextFrame();  // load inside a frame, as the boot flow does
  co_await GameLoader::LoadHot();
  done = true;
}

// Members are public because the failure table's lambdas and PackageOf, which are not members,
// prepare the package through them.
class GameLoaderTest : public ::testing::Test {
 public:
  // The view is attached before anything starts, so that even the first status set by
  // EnsureStarted is recorded.
  void SetUp() override {
    PatchScreen::Attach(&view);
    // The screen has been up long enough: no hold before the start.
    platform.Advance(2.0);
  }
  // The screen was given a plain pointer to `view`; it is taken back here, while the view still
  // exists.
  void TearDown() override { PatchScreen::Detach(&view); }

  const fs::path& Streaming() const { return platform.folders().streamingAssets; }
  fs::path PackageRoot() const { return platform.root() / "paket-active"; }
  // The version folder lies between hot/ and the files, giving paths such as hot/p1-test/list.txt.
  // The embedded build has no such level: its files lie directly in hot/.
  fs::path PackageHot() const { return PackageRoot() / "hot" / kSurum; }

  // Overwriting is needed because some tests lay a variant into the same folder twice, and
  // fs::copy fails on an existing file otherwise. Files that only the earlier variant had stay in
  // place.
  static void CopyRoot(const char* variant, const fs::path& to) {
    fs::create_directories(to);
    fs::copy(kHot / variant, to,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  void Embedded(const char* variant) { CopyRoot(variant, Streaming() / "hot"); }
  // A downloaded package with code, built from a hot root (nullptr: an empty one).
  PaketYuklu Package(const char* variant, bool hotKod = true) {
    // Copying again puts the variant's own files back, so a file changed through WritePackageFile
    // is lost if Package is called after it. With nullptr nothing is copied or removed.
    if (variant) CopyRoot(variant, PackageHot());
    // Makes sure the folder exists even for nullptr, so that such a case fails on the file inside
    // it and not on the folder.
    fs::create_directories(PackageHot());
    return PaketYuklu{kSurum, hotKod, PackageRoot()};
  }
  void WritePackageFile(const std::string& relative, const std::string& data) {
    ASSERT_TRUE(platform::WriteFileAtomic(PackageHot() / relative, data));
  }

  // The shared first half of the tests: starts the shell and checks that the game is not already
  // in the process. Were it there, LoadHot would have nothing to do and the load tests would prove
  // nothing.
  void Start() {
    GameLoader::EnsureStarted();
    ASSERT_TRUE(GameLoader::NeedsHot());
    ASSERT_FALSE(GameLoader::Started());
  }
  // Runs LoadHot to its end; the embedded build is read through web requests.
  void Load() {
    // Tells only that the routine came to its end. Failure tests use this helper too, so callers
    // check Started() or LastError() afterwards.
    bool done = false;
    ShellRuntime::Calistir(RunLoad(done));
    ASSERT_TRUE(platform.RunUntilRealtime([&] { return done; }));
  }
  // A part of a line is enough: tests pass "başladı: paket p1-test" although the game goes on with
  // its tile counts. The log type is not looked at; tests that care ask the console directly.
  bool Has(const std::string& line) { return platform.console().Contains(line); }
  // The version as the shell's device service reports it, which has to follow the loader's own
  // LoadedPackageVersion().
  std::optional<std::string> DeviceVersion() const {
    return Shell::Services().Device().PackageVersion();
  }

  testkit::TestPlatform platform;
  RecordingView view;
};

TEST_F(GameLoaderTest, EnsureStartedRunsOnceAndAsksForTheCodeWhenTheGameIsNotInTheProcess) {
  Start();
  EXPECT_TRUE(Shell::Installed());
  EXPECT_NE(ShellRuntime::Instance(), nullptr);
  EXPECT_EQ(view.statuses, std::vector<std::string>{"Başlatılıyor…"});
  // EnsureStarted already moves the bar to 0.05, before any code is looked for.
  EXPECT_FLOAT_EQ(PatchScreen::Progress(), 0.05f);
  // The second call has to return without touching the screen; a repeated start would add a second
  // status.
  GameLoader::EnsureStarted();
  EXPECT_EQ(view.statuses.size(), 1u);
}

TEST_F(GameLoaderTest, EmbeddedBuildLoadsStartsAndEndsWithTheFirstScene) {
  Embedded("sample");
  Start();
  int raised = 0;
  std::string sceneAtRaise;
  // The scene name is taken inside the handler, which proves that the lobby is already the active
  // scene when listeners run.
  GameLoader::FirstSceneLoaded().Add([&] {
    ++raised;
    sceneAtRaise = platform.engine().world.activeSceneName();
  });
  Load();

  EXPECT_TRUE(GameLoader::Started());
  EXPECT_FALSE(GameLoader::FromDownloadedPackage());
  EXPECT_EQ(GameLoader::LoadedPackageVersion(), "embedded");
  EXPECT_EQ(GameLoader::LastError(), std::nullopt);
  EXPECT_TRUE(Has("[GameLoader] ek metadata listesi (1): Zarnovel.Rules"));
  // The rules module may still be in the process from an earlier test's load, so both answers
  // count as success.
  EXPECT_TRUE(Has("[GameLoader] ek metadata Zarnovel.Rules: OK") ||
              Has("[GameLoader] ek metadata Zarnovel.Rules: ALREADY_LOADED"));
  // The loader logs the size in whole kilobytes, rounded to nearest with halves going up: 1536
  // bytes are 1.5 and print as 2 KB.
  const auto size = fs::file_size(kHot / "sample" / "Zarnovel.Game.dll.bytes");
  EXPECT_TRUE(Has("[GameLoader] Assembly.Load: Zarnovel.Game (" +
                  std::to_string(std::llround(static_cast<double>(size) / 1024.0)) + " KB)"));
  EXPECT_TRUE(Has("[GameLoader] başladı: Zarnovel.GameApp (hot)"));
  // The full list in order, so an extra, missing or repeated status fails too. "(1/1)" comes from
  // the single name in the sample's list.
  EXPECT_EQ(view.statuses,
            (std::vector<std::string>{"Başlatılıyor…", "Oyun motoru hazırlanıyor… (1/1)",
                                      "Oyun kodu yükleniyor…", "Oyun başlatılıyor…",
                                      "Giriş ekranı açılıyor…"}));
  // The game asked for its lobby in Start; the screen closed when it came.
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(sceneAtRaise, "Lobi");
  EXPECT_TRUE(view.hidden);
  EXPECT_FLOAT_EQ(PatchScreen::Progress(), 1.0f);
  EXPECT_TRUE(Has("[Zarnovel.Game] başladı: paket embedded, 106 taş, el 14"));

  platform.engine().world.LoadScene("Masa");
  EXPECT_EQ(raised, 1) << "only the first scene counts";
}

TEST_F(GameLoaderTest, EmbeddedBuildIsFoundWhereverTheAppFolderLies) {
  // The embedded build is read through web requests, and in a URL '#' starts a fragment, '?' a
  // query and '%' an escape. Unescaped, this folder name would cut or change the path.
  const fs::path odd = platform.root() / "app 1 #?%" / "streaming";
  const std::vector<std::pair<const char*, fs::path>> folders{
      {"blank, hash, question mark and percent sign", odd},
      {"relative to the working folder", fs::relative(odd, fs::current_path())},
  };
  // Each round gets its own platform, view and start. The second reaches the same folder through a
  // relative path, which has to be made absolute before it can be a URL.
  for (const auto& [what, folder] : folders) {
    SCOPED_TRACE(what);
    testkit::TestPlatform own;
    own.engine().folders.streamingAssets = folder;
    // Copies to `odd` and not to `folder`: both name the same directory, and this keeps the copy
    // independent of the form under test.
    CopyRoot("sample", odd / "hot");
    RecordingView v;
    PatchScreen::Attach(&v);
    // Passes the minimum time of the loading screen, so no hold is mixed into the load.
    own.Advance(2.0);
    GameLoader::EnsureStarted();
    bool done = false;
    ShellRuntime::Calistir(RunLoad(done));
    ASSERT_TRUE(own.RunUntilRealtime([&] { return done; }));
    EXPECT_TRUE(GameLoader::Started()) << GameLoader::LastError().value_or("");
    // `v` ends with this round, so the screen must let go of it first.
    PatchScreen::Detach(&v);
  }
}

TEST_F(GameLoaderTest, DownloadedPackageWithCodeIsReadFromItsFolder) {
  Embedded("broken_noentry");  // would fail: proves the package's code was used
  Start();
  GameLoader::IndirileniKullan(Package("sample"));
  EXPECT_TRUE(
      Has("[GameLoader] hot kod indirilen paketten: " + PackageRoot().string() + "/hot/p1-test"));
  EXPECT_TRUE(GameLoader::FromDownloadedPackage());
  EXPECT_EQ(GameLoader::LoadedPackageVersion(), kSurum);
  // Both versions change within IndirileniKullan, before a single file of the package is loaded.
  EXPECT_EQ(DeviceVersion(), kSurum);
  Load();
  EXPECT_TRUE(GameLoader::Started()) << GameLoader::LastError().value_or("");
  EXPECT_TRUE(Has("[Zarnovel.Game] başladı: paket p1-test"));
}

TEST_F(GameLoaderTest, PackageWithoutCodeKeepsItsVersionButRunsTheEmbeddedCode) {
  Embedded("sample");
  Start();
  // An earlier package of this start had code; the one now in use has none.
  GameLoader::IndirileniKullan(Package("broken_noentry"));
  // The later package replaces the earlier one's claim to supply the code. If the first stayed in
  // force, the load would end on the missing entry of broken_noentry.
  GameLoader::IndirileniKullan(Package(nullptr, false));
  EXPECT_TRUE(
      Has("[GameLoader] paket p1-test: hot kod yok, kod gömülüden okunacak (yalnız "
          "içerik güncel)."));
  EXPECT_FALSE(GameLoader::FromDownloadedPackage());
  Load();
  EXPECT_TRUE(GameLoader::Started()) << GameLoader::LastError().value_or("");
  // Version and code source are separate: the game is told p1-test, the version of the content,
  // while its code comes from the embedded build.
  EXPECT_EQ(GameLoader::LoadedPackageVersion(), kSurum);
  EXPECT_TRUE(Has("[Zarnovel.Game] başladı: paket p1-test"));
}

TEST_F(GameLoaderTest, ListLinesAreSplitTrimmedAndCountedIntoTheProgressBand) {
  Package("sample");
  // Split at line ends with empty pieces dropped, this gives three entries: "  Zarnovel.Rules ", "
  // \t " and "Zarnovel.Rules". Trimming comes later, per name, so the blank entry is still
  // counted.
  WritePackageFile("list.txt", "\r\n  Zarnovel.Rules \r\n\r\n \t \nZarnovel.Rules\n");
  Start();
  // The package value is built by hand here, because another Package("sample") would overwrite the
  // list just written.
  GameLoader::IndirileniKullan(PaketYuklu{kSurum, true, PackageRoot()});
  GameLoader::SetProgressRange(0.4f, 1.0f);
  Load();
  ASSERT_TRUE(GameLoader::Started()) << GameLoader::LastError().value_or("");

  // The entries are logged untrimmed and joined with ", ", which explains the odd spacing in the
  // expected text.
  EXPECT_TRUE(Has("[GameLoader] ek metadata listesi (3):   Zarnovel.Rules ,  \t , Zarnovel.Rules"));
  EXPECT_TRUE(view.Shows("Oyun motoru hazırlanıyor… (1/3)"));
  EXPECT_FALSE(view.Shows("Oyun motoru hazırlanıyor… (2/3)")) << "a blank name is skipped";
  EXPECT_TRUE(view.Shows("Oyun motoru hazırlanıyor… (3/3)"));
  // The name is listed twice; the repeat is answered with ALREADY_LOADED and does not end the
  // load.
  EXPECT_TRUE(Has("[GameLoader] ek metadata Zarnovel.Rules: ALREADY_LOADED"));
  // Loader values 0.10, 0.10 + 0.45 * 2/3, 0.55, 0.75, 0.9 on the band 0.4..1, then
  // the full bar once the first scene is there.
  const std::vector<float> expected{0.46f, 0.64f, 0.73f, 0.85f, 0.94f, 1.0f};
  // Only the tail is compared, since the start has already reported values such as 0.05 before the
  // band was set. Loader values map as 0.4 + 0.6 * v, for example 0.55 to 0.73. The blank second
  // entry reports no value of its own.
  std::vector<float> seen(view.progress.end() - static_cast<long>(expected.size()),
                          view.progress.end());
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(seen[i], expected[i], 1e-5) << i;
}

TEST_F(GameLoaderTest, EmptyListGoesStraightToTheModule) {
  Package("sample");
  // An empty list is valid and means no extra modules, unlike a list that cannot be read, which is
  // the list_missing failure.
  WritePackageFile("list.txt", "");
  Start();
  GameLoader::IndirileniKullan(PaketYuklu{kSurum, true, PackageRoot()});
  Load();
  EXPECT_TRUE(Has("[GameLoader] ek metadata listesi (0): "));
  ASSERT_GE(view.statuses.size(), 2u);
  // Index 0 is the status of EnsureStarted; the code status right behind it shows that no module
  // step was announced.
  EXPECT_EQ(view.statuses[1], "Oyun kodu yükleniyor…");
}

TEST(GameLoaderProgress, RangeIsClampedAndNeverInverted) {
  // `taban` and `ust` are passed to SetProgressRange; the other three are the results expected
  // from Pr at 0, 0.5 and 1.
  struct Case {
    float taban, ust;
    float at0, atHalf, at1;
  };
  const std::vector<Case> cases{
      {0.0f, 1.0f, 0.0f, 0.5f, 1.0f},  {0.4f, 1.0f, 0.4f, 0.7f, 1.0f},
      {-1.0f, 2.0f, 0.0f, 0.5f, 1.0f}, {0.8f, 0.5f, 0.8f, 0.8f, 0.8f},
      {0.2f, 0.6f, 0.2f, 0.4f, 0.6f},
  };
  testkit::TestPlatform platform;
  EXPECT_FLOAT_EQ(GameLoader::Pr(0.3f), 0.3f) << "before any band";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.taban) + ".." + std::to_string(c.ust));
    GameLoader::SetProgressRange(c.taban, c.ust);
    EXPECT_NEAR(GameLoader::Pr(0.0f), c.at0, 1e-6);
    EXPECT_NEAR(GameLoader::Pr(0.5f), c.atHalf, 1e-6);
    EXPECT_NEAR(GameLoader::Pr(1.0f), c.at1, 1e-6);
    EXPECT_NEAR(GameLoader::Pr(7.0f), c.at1, 1e-6) << "values are clamped";
    EXPECT_NEAR(GameLoader::Pr(-1.0f), c.at0, 1e-6);
  }
}

// One row of the failure table: how to spoil the package, and what the loader must then report in
// its error and its telemetry.
struct FailureCase {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* what;
  std::function<void(GameLoaderTest&)> setUp;  // after Start, before the load
  const char* lastError;                       // exact, or a prefix when `prefix`
  bool prefix;
  const char* telemetry;  // the console line of the queued event (a prefix)
};

// GoogleTest finds this by argument lookup and prints the row's name in messages; without it the
// struct would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.what;
}

// Adds the parameter to the existing fixture through WithParamInterface, because the base already
// derives from ::testing::Test.
class GameLoaderFailureTest : public GameLoaderTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GameLoaderFailureTest, EndsTheLoadWithItsErrorTelemetryAndScreen) {
  const auto& c = GetParam();
  // The start comes before the row's setup, as the setup hands its package to a loader that is
  // already running. The load comes last, because it is what reads the spoiled files.
  Start();
  c.setUp(*this);
  Load();
  EXPECT_FALSE(GameLoader::Started());
  const auto error = GameLoader::LastError();
  // Fatal on purpose: the checks below dereference the error.
  ASSERT_TRUE(error);
  if (c.prefix)
    EXPECT_EQ(error->rfind(c.lastError, 0), 0u) << *error;
  else
    EXPECT_EQ(*error, c.lastError);
  // The same error text has to reach three places: LastError(), the console at error level and the
  // loading screen.
  EXPECT_TRUE(platform.console().Contains(platform::LogType::Error, "[GameLoader] " + *error));
  EXPECT_EQ(view.error, "Oyun paketi açılamadı\n" + *error);
  EXPECT_FALSE(view.hadActions) << "the boot flow adds its own buttons";
  EXPECT_TRUE(Has(c.telemetry));
}

// Declared ahead for the lambdas in the table; the definition follows the table.
void PackageOf(GameLoaderTest& f, const char* variant);

INSTANTIATE_TEST_SUITE_P(
    Rows, GameLoaderFailureTest,
    ::testing::Values(
        FailureCase{"list_missing", [](GameLoaderTest& f) { PackageOf(f, nullptr); },
                    "hot paket yok (hot/p1-test/list.txt okunamadı)", false,
                    "[Telemetri] list_txt (hot/p1-test/list.txt)"},
        FailureCase{"aot_missing",
                    [](GameLoaderTest& f) {
                      // The intact package goes in first and is then spoiled. That works because
                      // handing over a package does not read its list or modules yet.
                      PackageOf(f, "sample");
                      f.WritePackageFile("list.txt", "Zarnovel.Yok\n");
                    },
                    "ek metadata okunamadı: Zarnovel.Yok", false,
                    "[Telemetri] aot_okunamadi — Zarnovel.Yok "
                    "(hot/p1-test/aot/Zarnovel.Yok.dll.bytes)"},
        // A name that climbs out of aot/ is not read, even where a good file lies.
        FailureCase{"aot_escaping_name",
                    [](GameLoaderTest& f) {
                      PackageOf(f, "sample");
                      // From aot/ this name leads to hot/p1-test/Zarnovel.Rules.dll.bytes, exactly
                      // where the next step puts a valid module. The failure can therefore only
                      // come from refusing the name, not from a missing file.
                      f.WritePackageFile("list.txt", "../Zarnovel.Rules\n");
                      fs::copy_file(kHot / "sample" / "aot" / "Zarnovel.Rules.dll.bytes",
                                    f.PackageHot() / "Zarnovel.Rules.dll.bytes");
                    },
                    "ek metadata okunamadı: ../Zarnovel.Rules", false,
                    "[Telemetri] aot_okunamadi — ../Zarnovel.Rules"},
        FailureCase{"aot_rejected", [](GameLoaderTest& f) { PackageOf(f, "broken_aot"); },
                    "ek metadata reddedildi: Zarnovel.Broken → UNRESOLVED_SYMBOL", false,
                    "[Telemetri] aot_red — UNRESOLVED_SYMBOL (Zarnovel.Broken)"},
        FailureCase{"dll_missing",
                    [](GameLoaderTest& f) {
                      PackageOf(f, "sample");
                      // The list and aot/ stay intact, so the load gets past the extra modules and
                      // fails at the game module itself.
                      fs::remove(f.PackageHot() / "Zarnovel.Game.dll.bytes");
                    },
                    "hot DLL okunamadı: Zarnovel.Game", false,
                    "[Telemetri] dll_okunamadi (hot/p1-test/Zarnovel.Game.dll.bytes)"},
        FailureCase{"dll_refused", [](GameLoaderTest& f) { PackageOf(f, "broken_needs"); },
                    "Assembly.Load: Zarnovel.Missing: cannot open shared object file", true,
                    "[Telemetri] assembly_load — Zarnovel.Missing: cannot open shared object"},
        FailureCase{"dll_not_a_module",
                    [](GameLoaderTest& f) {
                      PackageOf(f, "sample");
                      // Replaces the module with plain text: the file can be read, but it is
                      // refused for lacking an ELF header.
                      f.WritePackageFile("Zarnovel.Game.dll.bytes", "MZ this is no module");
                    },
                    "Assembly.Load: not a loadable module: no ELF header", false,
                    "[Telemetri] assembly_load — not a loadable module: no ELF header"},
        FailureCase{"entry_missing", [](GameLoaderTest& f) { PackageOf(f, "broken_noentry"); },
                    "Zarnovel.GameApp hot DLL'de yok", false,
                    "[Telemetri] gameapp_yok — Zarnovel.GameApp"},
        FailureCase{"start_throws", [](GameLoaderTest& f) { PackageOf(f, "broken_throw"); },
                    "başlatılamadı: std::runtime_error: masa verisi bozuk", true,
                    "[Telemetri] start_ex — hot: masa verisi bozuk"}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return p.param.what; });

// Builds the package with its code flag set and makes it the one in use, so the load reads from it
// and not from the embedded build.
void PackageOf(GameLoaderTest& f, const char* variant) {
  GameLoader::IndirileniKullan(f.Package(variant));
}

TEST_F(GameLoaderTest, FailedStartIsNoStartAndOnlyTheFallbackRearmsTheLoad) {
  Embedded("sample");
  Start();
  int raised = 0;
  // Registered before the failing load and kept through the fallback, so the counter covers both
  // attempts.
  GameLoader::FirstSceneLoaded().Add([&] { ++raised; });
  GameLoader::IndirileniKullan(Package("broken_throw"));
  Load();
  ASSERT_FALSE(GameLoader::Started());
  // The failed game had asked for its lobby: that is not the first scene of a started game.
  EXPECT_EQ(platform.engine().world.activeSceneName(), "Lobi");
  EXPECT_EQ(raised, 0);
  EXPECT_FALSE(view.hidden);

  // A second attempt of the same load does nothing.
  const auto error = GameLoader::LastError();
  // The routine still runs to its end, but the loader has used up its attempt: the error stays and
  // start_ex is not reported again.
  Load();
  EXPECT_EQ(GameLoader::LastError(), error);
  EXPECT_EQ(platform.console().CountContaining("[Telemetri] start_ex"), 1u);

  // The fallback resets the error, the version and the code source together and allows one more
  // load. The telemetry names the version given up, p1-test.
  GameLoader::GomuluyeDon();
  EXPECT_EQ(GameLoader::LastError(), std::nullopt);
  EXPECT_EQ(GameLoader::LoadedPackageVersion(), "embedded");
  EXPECT_EQ(DeviceVersion(), "embedded");
  EXPECT_FALSE(GameLoader::FromDownloadedPackage());
  EXPECT_TRUE(Has("[Telemetri] gomuluye_don — p1-test"));
  EXPECT_TRUE(platform.console().Contains(platform::LogType::Warning,
                                          "[GameLoader] gömülü pakete dönüldü."));
  Load();
  EXPECT_TRUE(GameLoader::Started()) << GameLoader::LastError().value_or("");
  // The wait allows the first scene to come after the load has ended. A count of exactly 1 also
  // shows that the failed game's lobby was not added later.
  EXPECT_TRUE(platform.RunUntil([&] { return raised == 1; }, 5));
  EXPECT_TRUE(Has("[Zarnovel.Game] başladı: paket embedded"));
}

// A game whose pause, focus, back and quit handlers and routine all throw: each
// failure is reported as an exception, the shell's handlers registered after the
// game's still run, the frames go on, and the quit stops the game once.
TEST_F(GameLoaderTest, AGameWhoseHandlersThrowIsReportedAndTheFramesGoOn) {
  Embedded("broken_handlers");
  Start();
  Load();
  ASSERT_TRUE(GameLoader::Started()) << GameLoader::LastError().value_or("");
  auto& engine = platform.engine();
  auto& console = platform.console();
  // The shell's handlers are added after Load, so they stand behind the game's throwing ones and
  // run only if those failures are contained.
  std::vector<std::string> shell;
  ShellRuntime::PauseChanged().Add([&](bool) { shell.push_back("pause"); });
  ShellRuntime::FocusChanged().Add([&](bool) { shell.push_back("focus"); });
  ShellRuntime::BackPressed().Add([&] { shell.push_back("back"); });
  ShellRuntime::Quitting().Add([&] { shell.push_back("quit"); });
  struct Case {
    std::string name;
    std::function<void()> trigger;
  };
  // The rows run in this order on one engine. The routine comes first, while `shell` is still
  // empty, and quit comes last because it stops the game.
  const Case cases[] = {
      {"rutin", [&] { platform.RunFrames(2); }},
      {"pause", [&] { engine.NotifyPause(true); }},
      {"focus", [&] { engine.NotifyFocus(false); }},
      {"back",
       [&] {
         engine.system.PressKey(platform::Key::Escape);
         platform.RunFrames(1);
       }},
      {"quit",
       [&] {
         engine.Quit();
         platform.RunFrames(1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.trigger();
    EXPECT_TRUE(console.Contains("[Zarnovel.Game] " + c.name + " çalıştı"));
    EXPECT_TRUE(console.Contains(platform::LogType::Exception,
                                 "std::runtime_error: " + c.name + " patladı"));
    // The routine row has no shell handler, so there is nothing to look for in its case.
    if (c.name != "rutin") {
      ASSERT_FALSE(shell.empty());
      EXPECT_EQ(shell.back(), c.name);
    }
    // The counter must rise by exactly one, which shows that the failure did not break the frame
    // loop.
    const auto frame = engine.time.FrameCount();
    platform.RunFrames(1);
    EXPECT_EQ(engine.time.FrameCount(), frame + 1);
  }
  EXPECT_EQ(console.CountContaining("[Zarnovel.Game] durdu"), 1u);
}

// Like RunLoad, but with a boot scene requested ahead of the load, so that the first-scene watch
// has a scene it must pass over.
Routine LoadAfterBootScene(bool& done) {
  co_await NextFrame();
  // The boot scene is asked for in the same frame, before the game's first scene.
  platform::Engine::Current().world.LoadScene(GameLoader::BootSceneName);
  co_await GameLoader::LoadHot();
  done = true;
}

TEST_F(GameLoaderTest, BootSceneDoesNotEndTheWatchAndHandlerFailuresAreContained) {
  GameLoader::IndirileniKullan(Package("sample"));
  Start();
  GameLoader::IndirileniKullan(Package("sample"));
  std::vector<std::string> scenes;
  // The name is stored before the throw; otherwise a contained failure would leave no trace of the
  // call.
  GameLoader::FirstSceneLoaded().Add([&] {
    scenes.push_back(platform.engine().world.activeSceneName());
    throw std::runtime_error("dinleyici bozuk");
  });
  bool done = false;
  ShellRuntime::Calistir(LoadAfterBootScene(done));
  // The package is read from its folder and not through web requests, so this wait needs no real
  // time. Both conditions are required, as the end of the load alone does not prove that a
  // listener ran.
  ASSERT_TRUE(platform.RunUntil([&] { return done && !scenes.empty(); }, 10));
  EXPECT_EQ(scenes, std::vector<std::string>{"Lobi"});
  EXPECT_TRUE(platform.console().Contains(
      platform::LogType::Error,
      "[GameLoader] FirstSceneLoaded: std::runtime_error: dinleyici bozuk"));
  // The watch ended with the lobby, even though its listener threw, so neither of these scenes may
  // reach the listener again.
  platform.engine().world.LoadScene("Boot");
  platform.engine().world.LoadScene("Masa");
  EXPECT_EQ(scenes.size(), 1u);
}

TEST_F(GameLoaderTest, ScreenHoldKeepsTheLoadingScreenUpLongEnough) {
  struct Case {
    double visibleBefore;
    int framesAtMost;
  };
  // With 0.5 s already shown, the load has to wait out the rest of the minimum within 60 frames.
  // With 1.5 s the time is served, and the start must happen in the very first frame.
  for (const Case c : {Case{0.5, 60}, Case{1.5, 1}}) {
    SCOPED_TRACE(c.visibleBefore);
    testkit::TestPlatform own;
    RecordingView v;
    PatchScreen::Attach(&v);
    // Taken right after the view is attached, as the minimum counts from the moment the screen is
    // shown and not from the start of the load.
    const double shownAt = own.now();
    own.Advance(c.visibleBefore);
    fs::path root = own.root() / "pkg";
    CopyRoot("sample", root / "hot" / kSurum);
    GameLoader::EnsureStarted();
    GameLoader::IndirileniKullan(PaketYuklu{kSurum, true, root});
    bool done = false;
    ShellRuntime::Calistir(RunLoad(done));
    int frames = 0;
    // The cap of 200 frames turns a load that never starts into a failed check instead of an
    // endless loop.
    while (!GameLoader::Started() && frames < 200) {
      own.RunFrames(1);
      ++frames;
    }
    ASSERT_TRUE(GameLoader::Started()) << GameLoader::LastError().value_or("");
    EXPECT_LE(frames, c.framesAtMost);
    // The small tolerance absorbs rounding in the summed frame times.
    EXPECT_GE(own.now() - shownAt, GameLoader::MinScreenSeconds - 1e-9);
    // While held, the bar only moves forward, up to the start value.
    const auto from = std::find(v.statuses.begin(), v.statuses.end(), "Oyun kodu yükleniyor…");
    ASSERT_NE(from, v.statuses.end());
    for (std::size_t i = 1; i < v.progress.size(); ++i) {
      if (v.progress[i] < 1.0f) {
        EXPECT_GE(v.progress[i], v.progress[i - 1] - 1e-6f) << i;
      }
    }
    PatchScreen::Detach(&v);
  }
}

TEST_F(GameLoaderTest, QuitStopsTheGameOnce) {
  GameLoader::IndirileniKullan(Package("sample"));
  Start();
  GameLoader::IndirileniKullan(Package("sample"));
  Load();
  ASSERT_TRUE(GameLoader::Started());
  platform.engine().Quit();
  // The quit request is carried out by the next frame, so the stop line can only be checked after
  // it.
  platform.RunFrames(1);
  EXPECT_EQ(platform.console().CountContaining("[Zarnovel.Game] durdu"), 1u);
  // Raises the quit event a second time by hand; a game already stopped must not be stopped again.
  ShellRuntime::Quitting().Raise();
  EXPECT_EQ(platform.console().CountContaining("[Zarnovel.Game] durdu"), 1u);
  // Started() tells that the game was started in this run, and the quit does not take that back.
  EXPECT_TRUE(GameLoader::Started());
}

// The game linked into the program (here: opened as a shared object before the
// start, as a program that lists it as a needed library has it).
class GameLoaderDirectTest : public ::testing::Test {
 protected:
  // Declared before the platform, so the module is in the process before the platform is built and
  // leaves only after it is gone.
  testkit::LinkedSampleGame game{kHot / "sample"};
  testkit::TestPlatform platform;
};

TEST_F(GameLoaderDirectTest, GameInTheProcessStartsBeforeTheFirstScene) {
  ASSERT_TRUE(game);
  // This single call does the whole start: no load routine and no frame runs before the checks
  // below, and the lobby is already active.
  GameLoader::EnsureStarted();
  EXPECT_TRUE(GameLoader::Started());
  EXPECT_FALSE(GameLoader::NeedsHot());
  EXPECT_TRUE(platform.console().Contains("[GameLoader] başladı: Zarnovel.GameApp (doğrudan tip)"));
  EXPECT_EQ(platform.engine().world.activeSceneName(), "Lobi");

  // A package with code changes the version only, and LoadHot has nothing to do.
  GameLoader::IndirileniKullan(PaketYuklu{kSurum, true, platform.root()});
  EXPECT_TRUE(platform.console().Contains(
      "[GameLoader] paket p1-test yüklü ama kod doğrudan tipten geliyor (editör / AOT build) → "
      "hot DLL okunmayacak."));
  EXPECT_FALSE(GameLoader::FromDownloadedPackage());
  // Two frames give the routine the chance to act. Reading a list would leave its line in the
  // console, so the absence of that line shows that LoadHot returned early.
  ShellRuntime::Calistir(GameLoader::LoadHot());
  platform.RunFrames(2);
  EXPECT_FALSE(platform.console().Contains("ek metadata listesi"));
}

}  // namespace
}  // namespace zarnovel::core
