// zarnovel-host: the shell on a desktop, playing an Android device.
// Exit codes: 0 the run ended in order, 1 it could not run, 2 a usage error.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "core/boot/boot_scene.hpp"
#include "core/package/paket_imza.hpp"
#include "host_auth.hpp"
#include "host_device.hpp"
#include "host_folders.hpp"
#include "host_keyboard.hpp"
#include "host_window.hpp"
#include "platform/desktop/desktop_engine.hpp"
#include "platform/desktop/process_memory.hpp"
#include "platform/engine.hpp"
#include "platform/errors.hpp"
#include "platform/jni/jni_java.hpp"
#include "platform/jni/jvm_android.hpp"
#include "platform/time.hpp"
#include "room_service_host.hpp"
#include "server_hint.hpp"
#include "shell/app_config.hpp"
#include "start_timing.hpp"
#include "system_actions.hpp"
#include "terminal_photo_picker.hpp"
#include "terminal_support.hpp"
#include "terminal_view.hpp"
#include "zarnovel/shell_info.hpp"

using namespace zarnovel;

namespace {

using cli::kFailure;

// A folder that may not exist yet, but is no file.
const CLI::Validator kFolderOrNothing(
    [](std::string& path) {
      // The error_code overloads keep a path that cannot be looked at from throwing inside the
      // parse. Such a path passes here, and OwnDataFolder reports it when it tries to make the
      // folder.
      std::error_code ec;
      if (std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec))
        return "not a folder: " + path;
      return std::string();
    },
    "DIR");

// The data folder, made when missing and owned by this host for its run; false
// (after one line that says why) when it cannot be.
bool OwnDataFolder(const std::filesystem::path& data, std::optional<host::DataFolderLock>& lock) {
  std::error_code ec;
  // Missing parents are made too, and a folder that is already there is no error.
  std::filesystem::create_directories(data, ec);
  if (ec) {
    std::fprintf(stderr, "zarnovel-host: cannot make the data folder %s: %s\n", data.c_str(),
                 ec.message().c_str());
    return false;
  }
  try {
    // Built inside the caller's optional, so the lock outlives this function. If the constructor
    // throws, the optional stays empty.
    lock.emplace(data);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zarnovel-host: %s\n", e.what());
    return false;
  }
  return true;
}

// Prints one line of key=value figures for the whole run and a second for the start, which has
// figures only when the game did start. Times are kept in seconds and multiplied by 1e3 for print.
void PrintStats(const platform::desktop::FrameStats& figures, const host::StartTiming& timing) {
  std::printf("frames=%zu median_ms=%.3f p99_ms=%.3f longest_ms=%.3f peak_rss_kib=%ld\n",
              figures.workSeconds.size(), figures.Median() * 1e3, figures.Percentile(0.99) * 1e3,
              figures.Longest() * 1e3, platform::desktop::PeakRssKib());
  if (const auto t = timing.Result()) {
    const auto& w = figures.workSeconds;
    // The start frame is capped at the number of recorded frames, so the sum cannot run past the
    // end. With start frame 3 and frames of 2, 4 and 6 ms the sum is 12 ms; a set-up of 30 ms then
    // gives shell_work_ms=42.0.
    const auto upTo = std::min<std::size_t>(t->startFrame, w.size());
    const double frameWorkMs =
        std::accumulate(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(upTo), 0.0) * 1e3;
    std::printf(
        "start_ms=%.1f hold_ms=%.1f start_minus_hold_ms=%.1f start_frame=%llu "
        "shell_work_ms=%.1f\n",
        t->startMs, t->holdMs, t->startMs - t->holdMs,
        static_cast<unsigned long long>(t->startFrame), t->setupMs + frameWorkMs);
  } else {
    std::printf("start_ms=none (the game did not start)\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Read before anything else, so that the start figures and the origin of --timestamps include
  // the parsing of the options.
  const double processStart = platform::SteadySeconds();

  CLI::App cli{"Runs the shell over an installed app folder and a persistent data folder.",
               "zarnovel-host"};
  cli::AddVersionFlag(cli, "zarnovel-host");
  cli.footer(host::TerminalView::KeyHelp);
  // CLI11 keeps references to these variables and writes to them during the parse. They have to
  // live until then, and the values they start with are the defaults.
  platform::desktop::DesktopOptions options;
  platform::desktop::LoopLimits limits;
  bool stats = false;
  bool timestamps = false;
  bool plain = false;
  std::string platformName;
  std::string javaSide = "sim";
  std::vector<std::string> jvmOptions;
  // Required, but checked after the parse, so that an unknown option is named
  // before a missing one.
  auto* app =
      cli.add_option("--app", options.appDir,
                     "REQUIRED: the installed app folder (app.json, resources/, streaming/)")
          ->check(CLI::ExistingDirectory);
  auto* data = cli.add_option("--data", options.dataDir,
                              "REQUIRED: the persistent data folder (created when missing)")
                   ->check(kFolderOrNothing);
  // The option is kept in a variable so that --seconds can exclude it: a run takes one limit or
  // the other.
  auto* frames = cli.add_option("--frames", limits.frames, "quit after this many frames")
                     ->check(cli::AtLeastOne());
  cli.add_option("--seconds", limits.seconds, "quit after this many seconds")
      ->check(cli::AtLeastOne())
      ->excludes(frames);
  cli.add_option("--platform", platformName, "platform the app reports")
      ->check(CLI::IsMember({"android", "ios", "other"}));
  cli.add_option("--java", javaSide,
                 "the Java side of an Android app: the simulation (sim) or a JVM in the process "
                 "running the Android side in Java (jvm)")
      ->check(CLI::IsMember({"sim", "jvm"}));
  // Read by the factory for --java jvm only; with the simulation these options have no effect.
  cli.add_option("--jvm-option", jvmOptions,
                 "an option for the JVM of --java jvm, as java takes it (repeatable)");
  cli.add_flag("--stats", stats, "print frame-time and start-up figures at exit");
  cli.add_flag("--timestamps", timestamps,
               "put the milliseconds since start in front of every console line");
  cli.add_flag("--plain", plain, "plain progress lines even on a terminal");
  host::ViewOptions viewOptions;
  host::AddViewOptions(cli, viewOptions);
  host::HostAuthOptions authOptions;
  host::AddAuthOptions(cli, authOptions);
  host::RoomServiceSettings rooms;
  cli.add_option("--room-api-key", rooms.apiKey,
                 "API key of the simulated room service (or ZARNOVEL_ROOM_API_KEY)");
  cli.add_option("--room-api-secret", rooms.apiSecret,
                 "its API secret (or ZARNOVEL_ROOM_API_SECRET; default: a local development one)");
  try {
    cli.parse(argc, argv);
    // Thrown inside the same try, a missing folder ends like other parse errors, with exit code 2.
    // --app is looked at first, so when both are missing it is the one named. --help and --version
    // have already left through the handler by now and need neither folder.
    for (auto* option : {app, data})
      if (option->count() == 0) throw CLI::RequiredError(option->get_name());
  } catch (const CLI::ParseError& e) {
    return cli::ExitOfParse(cli, e);
  }
  // Without --platform the value that DesktopOptions starts with stays.
  if (!platformName.empty()) options.platform = platformName;
  // Checked before the data folder is made or locked, so a wrong --app leaves nothing behind on
  // disk.
  if (const auto problem = host::AppFolderProblem(options.appDir)) {
    std::fprintf(stderr, "zarnovel-host: --app: %s\n", problem->c_str());
    return cli::kUsage;
  }
  // Declared outside the try block, so the lock is dropped after the engine and all else in the
  // block are gone. Inside it, a second host could get the folder while this one is still shutting
  // down.
  std::optional<host::DataFolderLock> dataLock;
  if (!OwnDataFolder(options.dataDir, dataLock)) return kFailure;

  // The order of the declarations in this block is also the order of lifetimes: what is declared
  // later is destroyed earlier. Objects that hold a reference to the engine therefore come after
  // it, and what the engine uses comes before it.
  try {
    // The JVM's device control lives as long as the engine that calls it.
    std::unique_ptr<platform::jni::JvmAndroid> jvmDevice;
    // Stays empty for the simulation; only --java jvm puts a function in it.
    platform::desktop::JavaSideFactory javaFactory;
    if (javaSide == "jvm") {
      // The device is made in here because the app's identity arrives as the factory's argument.
      // It goes into the outer jvmDevice, since a local would be gone when the factory returns,
      // and it gets the same JVM options as the Java side.
      javaFactory = [&jvmDevice, &jvmOptions](const platform::AppIdentity& identity) {
        const platform::jni::JvmOptions jvm{{platform::jni::AndroidJar()}, jvmOptions};
        platform::sim::AndroidSetup setup;
        setup.app = identity;
        jvmDevice = std::make_unique<platform::jni::JvmAndroid>(setup, jvm);
        return std::make_unique<platform::jni::JniJavaVm>(jvm);
      };
    }
    // Comes before the engine because its backend is one of the engine's options. An emulator it
    // starts also outlives the engine that signs in through it.
    host::HostAuth auth(authOptions, options.dataDir);
    options.auth = auth.Backend();
    auto engine = platform::desktop::MakeDesktopEngine(options, javaFactory);
    platform::EngineScope scope(*engine);
    platform::desktop::QuitOnSignals(*engine);
    host::HostDevice device(*engine, options.dataDir);
    // Has to follow the parse, which fills in the options, and come before the move below, after
    // which `rooms` is not read again.
    rooms.Complete();
    host::RoomServiceHost roomService(host::ConfiguredRoomServer(engine->folders.resources),
                                      std::move(rooms));

    host::StartTiming timing(*engine, processStart);
    host::TerminalView::Options view;
    // Asked before the window exists, because the terminal view must be built first: the window
    // takes a reference to it.
    const bool windowed = host::WantsWindow(viewOptions);
    // With a window, the terminal keeps the console lines and plain status lines.
    view.liveLine = !plain && !windowed && isatty(STDOUT_FILENO);
    if (timestamps) view.stampOrigin = processStart;
    host::TerminalView terminal(*engine, view);
    // The support screen and its overlay both follow view.liveLine, so they agree on whether the
    // terminal can be redrawn.
    host::TerminalSupport support(*engine, {.fullScreen = view.liveLine, .write = {}, .size = {}});
    terminal.AddOverlay({[&support] { return support.Open(); },
                         [&support] { return support.Line(); },
                         [&support](int key) { return support.Key(key); }, view.liveLine});
    host::TerminalPhotoPicker photoPicker(*engine);
    // The picker has no separate open state: it counts as open exactly while it has a line to
    // show.
    terminal.AddOverlay({[&photoPicker] { return photoPicker.Line().has_value(); },
                         [&photoPicker] { return photoPicker.Line(); },
                         [&photoPicker](int key) {
                           // The picker takes a char, and a code of 128 or more could change its
                           // value in the cast. Codes outside 1 to 127 are answered as not taken
                           // without asking the picker.
                           return key > 0 && key < 128 && photoPicker.Key(static_cast<char>(key));
                         },
                         false});
    host::HostKeyboard keyboard(*engine, [&terminal](const std::string& l) { terminal.Print(l); });
    terminal.AddHostKey('k', [&keyboard] { return keyboard.Toggle(); });
    host::UseDevelopmentToken(*engine);
    host::SystemActions system(*engine, [&terminal](const std::string& l) { terminal.Print(l); });
    // A copy, so the message callback reads a string of its own and does not go back to the
    // configuration.
    const std::string paketBaseUrl = AppConfig::Instance().paketBaseUrl;
    // Atomic because the callback below may run on several threads at once.
    std::atomic<bool> hinted{false};
    std::atomic<bool> signatureHinted{false};
    // Reading the flag first spares later messages the search once a hint is out. Several threads
    // may still find a hint together; exchange returns false to just one of them, and that one
    // prints. So each of the two hints appears at most once in a run.
    const auto hintToken = engine->console.messageReceivedThreaded.Add(
        [&](const std::string& message, const std::string&, platform::LogType) {
          if (!hinted)
            if (const auto hint = host::ServerHint(message, paketBaseUrl))
              if (!hinted.exchange(true)) terminal.Print(*hint);
          if (!signatureHinted)
            if (const auto hint = host::SignatureHint(message, core::PaketImza::PublicKeyBase64()))
              if (!signatureHinted.exchange(true)) terminal.Print(*hint);
        });
    // Null when the run stays on the terminal, which the render callback and the final screenshot
    // both test for. It is opened after the message callback is in place, so warnings from the
    // opening can bring up a hint too.
    auto window = host::HostWindow::Open(*engine, terminal, viewOptions);
    engine->onRender = [&terminal, &window] {
      terminal.AfterFrame();
      if (window) window->AfterFrame();
    };
    if (core::PaketImza::GelistirmeAnahtarinaGuveniyor())
      engine->console.Warning(
          "[PaketImza] UYARI: bu yapı geliştirme anahtarına güveniyor (keys/dev, özel yarısı "
          "depoda) — oyunculara gidecek yapıda kendi anahtarınızı verin.");
    // Which Java side answers follows the trust line, which must stay the first.
    if (engine->app.platform == "android")
      engine->console.Log(javaSide == "jvm" ? "[Java] JVM in the process, Android side in Java"
                                            : "[Java] simulated Android");
    // The sign-in notes follow these lines.
    auth.Attach(*engine);

    core::BootScene::Kur(engine->world);
    engine->world.Boot(core::BootScene::Ad);
    // Kept directly before the loop, so that the work above is not counted as part of it.
    timing.LoopStarts();
    // Returns when the run is over, by the limits or by a quit. The figures come back by value and
    // are printed after the clean-up.
    const auto figures = platform::desktop::RunFrameLoop(*engine, limits);
    // Written while the game's engine and the window still exist. A failure is only remembered
    // here, so the clean-up and the figures still get their turn before the exit code; no window
    // counts as success.
    const bool shotWritten = !window || window->Finish();
    // This callback and the message callback hold references to locals that are destroyed before
    // the engine. Both are taken off here, or a later frame or message would call into objects
    // that are gone.
    engine->onRender = nullptr;
    engine->console.messageReceivedThreaded.Remove(hintToken);
    // The shell's process-wide state (the game instance among it) goes while the
    // engine and the game's module still exist, not in the exit handlers, where
    // the module's own statics may already be gone.
    engine->world.Clear();
    platform::ResetAllStatics();
    // Peak memory is read inside PrintStats, so that figure covers the clean-up as well.
    if (stats) PrintStats(figures, timing);
    if (!shotWritten) return kFailure;
  } catch (...) {
    // The block's locals have been destroyed by now, the engine among them, so the message goes
    // straight to stderr and not through the console. The data folder's lock is still held until
    // main returns.
    std::fprintf(stderr, "zarnovel-host: %s\n", InnermostMessage(std::current_exception()).c_str());
    return kFailure;
  }
  return 0;
}
