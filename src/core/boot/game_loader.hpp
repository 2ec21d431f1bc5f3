#pragma once
// The game code loader: brings the game's code module "Zarnovel.Game" into the
// process and starts its entry class "Zarnovel.GameApp".
//
// The game either is in the process already (linked into the program: then
// EnsureStarted starts it before the first scene), or it is loaded through the
// hot-update code loader by LoadHot: first the supplementary modules named in
// list.txt (aot/<name>.dll.bytes), then Zarnovel.Game.dll.bytes. Those files come
// from the app's own embedded build (streaming assets, "hot/") or from the active
// package of this generation ("hot/<version>" under the package folder), which the
// installer only activates after checking every file against the signed manifest.
//
// Once started, the loader watches for the game's first scene (any scene but the
// boot scene), then fills the progress bar, hides the loading screen and raises
// FirstSceneLoaded. It stops the game when the app quits.
//
// Failures never escape: each one ends the load with LastError set, a console
// error, a telemetry event and the loading screen's error text; the boot flow
// decides what comes next. Main thread only, except LoadedPackageVersion, which
// telemetry and diagnostics read from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarnovel/event.hpp"
#include "zarnovel/routine.hpp"

namespace zarnovel::core {

struct PaketYuklu;

class GameLoader {
 public:
  static constexpr const char* GameAssemblyName = "Zarnovel.Game";
  static constexpr const char* GameAppTypeName = "Zarnovel.GameApp";
  static constexpr const char* HotRoot = "hot";
  static constexpr const char* HotListFile = "hot/list.txt";
  static constexpr const char* EmbeddedPackageVersion = "embedded";
  static constexpr const char* BootSceneName = "Boot";
  static constexpr float MetadataProgress = 0.10f;
  static constexpr float CodeProgress = 0.55f;
  static constexpr float StartProgress = 0.75f;
  static constexpr float SceneProgress = 0.9f;
  static constexpr double MinScreenSeconds = 1.2;

  // Once per process, from the engine's start-up hook (later calls do nothing):
  // installs the services and the runner, then starts a game found in the process
  // or marks that its code must be loaded (NeedsHot).
  static void EnsureStarted();
  // Takes an installed package into use: its version, and its code when it has some.
  static void IndirileniKullan(const PaketYuklu& yuklu);
  // Back to the embedded build, with a fresh load attempt.
  static void GomuluyeDon();
  // Loads the supplementary modules and the game module, then starts the game.
  // Does something only once per attempt, when NeedsHot is set and no game runs.
  static Routine LoadHot();
  // The pieces of a list.txt as LoadHot reads them: split at LF and CR, empty
  // pieces dropped (each is then trimmed and must be a plain file name).
  static std::vector<std::string> ListPieces(std::string_view list);

  // The band of the loading bar the loader's own 0..1 progress is mapped onto.
  static void SetProgressRange(float taban, float ust);
  // A loader progress value mapped onto that band.
  static float Pr(float v);

  static bool Started();
  // A package version, or "embedded" for the build inside the app.
  static std::string LoadedPackageVersion();
  static void SetLoadedPackageVersion(std::string surum);
  static bool NeedsHot();
  static std::optional<std::string> LastError();
  static bool FromDownloadedPackage();
  // Raised once, when the first scene other than the boot scene has loaded.
  static Event<>& FirstSceneLoaded();
};

}  // namespace zarnovel::core
