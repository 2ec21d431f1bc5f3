// Frame work time while the shell uploads a 4 MiB picked photo: the desktop
// engine at 60 frames a second runs UploadAsync(photo) against a loopback server
// that takes the multipart body and answers as the API does, and prints the
// frame figures of each run (the file read, the request and the clean-up included).
//   zarnovel-bench-avatar-upload [runs]   (ZV_BENCH_FRAMES=1: every frame's work time too)
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/desktop/desktop_engine.hpp"
#include "platform/engine.hpp"
#include "platform/file_util.hpp"
#include "shell/shell.hpp"
#include "shell/shell_api_auth.hpp"
#include "zarnovel/services.hpp"

using namespace zarnovel;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  char pattern[] = "/tmp/zarnovel-avatar-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;

  std::atomic<std::size_t> received{0};
  httplib::Server server;
  server.set_payload_max_length(16u << 20);
  server.Post("/api/oyun/profil/avatar/upload",
              [&received](const httplib::Request& req, httplib::Response& res) {
                received = req.has_file("file") ? req.get_file_value("file").content.size() : 0;
                res.set_content(R"({"status":"pending","msg":{"msg":"ok"}})", "application/json");
              });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&server] { server.listen_after_bind(); });

  platform::WriteFileAtomic(
      root / "app" / "resources" / "AppConfig.json",
      R"({"apiBaseUrl":"http://127.0.0.1:)" + std::to_string(port) + R"(/api"})");
  std::string photo(4194304, '\x5A');
  photo[0] = '\xFF';
  photo[1] = '\xD8';
  photo[2] = '\xFF';
  std::printf("run  frames  median_ms  p99_ms  longest_ms  upload_ms  received\n");
  for (int run = 1; run <= runs; ++run) {
    // A fresh engine each run: a frame loop ends with the app's quit.
    auto engine = platform::desktop::MakeDesktopEngine({root / "app", root / "data", "other", {}});
    platform::EngineScope scope(*engine);
    engine->console.SetOutput({});
    Shell::Install();
    engine->prefs().SetString(ShellApiAuth::TokenKey, "bench-token");
    auto* avatar = dynamic_cast<IShellServicesV2&>(Shell::Services()).Avatar();
    const fs::path file = root / "data" / ("secim_" + std::to_string(run) + ".jpg");
    platform::WriteFileAtomic(file, photo);
    received = 0;
    const double start = platform::SteadySeconds();
    auto task = avatar->UploadAsync(PickedPhoto{file.string(), "secim.jpg", "image/jpeg",
                                                static_cast<std::int64_t>(photo.size()), "bench"});
    task.Then([&engine](const Task<AvatarUploadResult>&) { engine->Quit(); });
    const auto stats = platform::desktop::RunFrameLoop(*engine, {});
    const double took = platform::SteadySeconds() - start;
    const bool ok = task.IsDone() && task.Result().IsPending() && !fs::exists(file);
    std::printf("%3d  %6zu  %9.3f  %6.3f  %10.3f  %9.1f  %zu%s\n", run, stats.workSeconds.size(),
                stats.Median() * 1e3, stats.Percentile(0.99) * 1e3, stats.Longest() * 1e3,
                took * 1e3, received.load(), ok ? "" : "  (upload failed)");
    if (std::getenv("ZV_BENCH_FRAMES")) {
      std::printf("     frames:");
      for (const double w : stats.workSeconds) std::printf(" %.3f", w * 1e3);
      std::printf("\n");
    }
    engine->world.Clear();
    platform::ResetAllStatics();
  }
  server.stop();
  serving.join();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
