// The desktop host as a user runs it: the real program over an installed app
// folder and a data folder, its output read back while it runs. The host runs in
// real time, so every step waits for the line it needs (with a generous bound)
// and a failing check prints everything the host wrote.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/child_process.hpp"
#include "kit/http_server.hpp"
#include "kit/temp_dir.hpp"
#include "shell/app_config.hpp"

namespace zarnovel {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sanitizer builds run the host several times slower, and CI may have two cores.
constexpr auto kBound = 120s;

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

class HostBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample app as the build assembles it, with addresses nobody answers on.
    const fs::path app = app_.path();
    fs::copy(fs::path(ZARNOVEL_SOURCE_DIR) / "sample-app/resources", app / "resources",
             fs::copy_options::recursive);
    fs::copy_file(fs::path(ZARNOVEL_SOURCE_DIR) / "sample-app/app.json", app / "app.json");
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(testkit::HttpServer::RefusedPort());
    testkit::WriteFile(
        app / "resources/AppConfig.json",
        R"({"apiBaseUrl":")" + refused + R"(/api","paketBaseUrl":")" + refused + R"(/paket"})");
    fs::create_directories(app / "streaming");
    fs::copy(fs::path(ZARNOVEL_GAME_DIR) / "hot/sample", app / "streaming/hot",
             fs::copy_options::recursive);
    testkit::WriteFile(app / "streaming/assetra/settings.json",
                       R"({"format":1,"catalogs":[{"id":"zarnovel","builtIn":"","remote":")" +
                           std::string(AppConfig::CanliPaket) +
                           R"(/Android/p1/content/catalog.json"}]})");
  }

  // A host still running after a failed check is asked to quit, so its last words
  // (the frame figures among them) show whether it was still going.
  void TearDown() override {
    if (!HasFailure() || !host_ || !host_->Running()) return;
    host_->Signal(SIGINT);
    host_->Wait(kBound);
    std::fprintf(stderr, "--- host output after the failure ---\n%s\n", Out().c_str());
  }

  // Starts the host with its figures printed at exit; `limit` are extra options.
  void Start(const std::vector<std::string>& limit = {}) {
    std::vector<std::string> argv{std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-host",
                                  "--app",
                                  app_.path().string(),
                                  "--data",
                                  data_.path().string(),
                                  "--stats"};
    argv.insert(argv.end(), limit.begin(), limit.end());
    host_.emplace(argv, log_.path() / "host.log");
  }
  std::string Out() const { return host_->Output(); }
  // Waits until the output holds `part` at least `times` times.
  bool Shows(const std::string& part, std::size_t times = 1) {
    return testkit::WaitUntil([&] { return CountOf(Out(), part) >= times; }, kBound);
  }
  // Ends the host as a user's Ctrl-C does: the quit reaches the game, the figures print.
  bool Quit() {
    host_->Signal(SIGINT);
    const auto status = host_->Wait(kBound);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }

  testkit::TempDir app_{"zv-host-app"};
  testkit::TempDir data_{"zv-host-data"};
  testkit::TempDir log_{"zv-host-log"};
  std::optional<testkit::ChildProcess> host_;
};

TEST_F(HostBootTest, WithoutAServerTheEmbeddedBuildStartsAndTheFiguresArePrinted) {
  Start();
  ASSERT_TRUE(Shows("[Zarnovel.Game] başladı: paket embedded")) << Out();
  // The update check ran (a status replaced within one frame is never drawn, so
  // the check's own console line is what shows it).
  EXPECT_NE(Out().find("[Paket] uzak paket yok"), std::string::npos) << Out();
  EXPECT_NE(Out().find("[Yükleme] Oyun kodu yükleniyor…"), std::string::npos) << Out();
  ASSERT_TRUE(Quit()) << Out();
  const std::string out = Out();
  EXPECT_NE(out.find("[Zarnovel.Game] durdu"), std::string::npos) << out;  // the quit reached it
  EXPECT_NE(out.find("start_ms="), std::string::npos) << out;
  EXPECT_EQ(out.find("start_ms=none"), std::string::npos) << out;
}

TEST_F(HostBootTest, AFrameLimitEndsTheLoopWithTheQuitOnTheLastFrame) {
  Start({"--frames", "5"});
  const auto status = host_->Wait(kBound);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << Out();
  EXPECT_NE(Out().find("frames=6 "), std::string::npos) << Out();
}

TEST_F(HostBootTest, AnErrorShowsItsKeysAndAKeyPressesTheButton) {
  fs::remove(app_.path() / "streaming/hot/list.txt");
  const std::string error = "[Yükleme] Oyun açılamadı";
  Start();
  ASSERT_TRUE(Shows(error)) << Out();
  EXPECT_NE(Out().find("[Yükleme] Oyun açılamadı · hot paket yok (hot/list.txt okunamadı)   "
                       "[r] tekrar dene  [s] mağaza  [h] destek"),
            std::string::npos)
      << Out();
  // 'x' is no key of the screen; 'r' presses the retry button, and each retry
  // checks again and ends on the same error.
  host_->Type("x");
  for (std::size_t run = 2; run <= 3; ++run) {
    host_->Type("r");
    ASSERT_TRUE(Shows(error, run)) << Out();
  }
  ASSERT_TRUE(Quit()) << Out();
  const std::string out = Out();
  EXPECT_EQ(CountOf(out, "[Acilis] Tekrar dene → açılış zinciri baştan."), 2u) << out;
  EXPECT_EQ(CountOf(out, "[Paket] uzak paket yok"), 3u) << out;
  EXPECT_EQ(CountOf(out, error), 3u) << out;
  EXPECT_NE(out.find("start_ms=none"), std::string::npos) << out;
}

}  // namespace
}  // namespace zarnovel
