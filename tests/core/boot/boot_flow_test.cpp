// The desktop host as a user runs it: the real program over an installed app
// folder and a data folder, its output read back.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "kit/http_server.hpp"
#include "kit/temp_dir.hpp"
#include "shell/app_config.hpp"

namespace zarnovel {
namespace {

// The host runs in real time; sanitizer builds run it several times slower, so
// the frames it is given and the moments keys are typed stretch alike.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif
namespace fs = std::filesystem;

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

  // Runs the host for `frames` frames, typing `keys` one and again two seconds in
  // (a key before the error shows finds no button); stdout and stderr together.
  std::string Run(int frames, const std::string& keys = "") {
    frames *= kSlowdown;
    const std::string type = "printf '" + keys + "'";
    const std::string pause = "sleep " + std::to_string(kSlowdown) + "; ";
    const std::string command = "(" + pause + type + "; " + pause + type + ") | " +
                                std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-host --app " +
                                app_.path().string() + " --data " + data_.path().string() +
                                " --frames " + std::to_string(frames) + " --stats 2>&1";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    std::string out;
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
      out.append(buffer.data(), n);
    return out;
  }

  testkit::TempDir app_{"zv-host-app"};
  testkit::TempDir data_{"zv-host-data"};
};

TEST_F(HostBootTest, WithoutAServerTheEmbeddedBuildStartsAndTheFiguresArePrinted) {
  const std::string out = Run(150);
  // The update check ran (a status replaced within one frame is never drawn, so
  // the check's own console line is what shows it).
  EXPECT_NE(out.find("[Paket] uzak paket yok"), std::string::npos) << out;
  EXPECT_NE(out.find("[Yükleme] Oyun kodu yükleniyor…"), std::string::npos);
  EXPECT_NE(out.find("[Zarnovel.Game] başladı: paket embedded"), std::string::npos);
  // The last frame delivers the quit.
  EXPECT_NE(out.find("frames=" + std::to_string(150 * kSlowdown + 1) + " "), std::string::npos);
  EXPECT_NE(out.find("start_ms="), std::string::npos);
  EXPECT_EQ(out.find("start_ms=none"), std::string::npos);
  EXPECT_NE(out.find("[Zarnovel.Game] durdu"), std::string::npos);  // the quit reached the game
}

TEST_F(HostBootTest, AnErrorShowsItsKeysAndAKeyPressesTheButton) {
  fs::remove(app_.path() / "streaming/hot/list.txt");
  // 'x' is no key of the screen; 'r' presses the retry button.
  const std::string out = Run(240, "xr");
  EXPECT_NE(out.find("[Yükleme] Oyun açılamadı · hot paket yok (hot/list.txt okunamadı)   "
                     "[r] tekrar dene  [s] mağaza  [h] destek"),
            std::string::npos)
      << out;
  const std::size_t retries = CountOf(out, "[Acilis] Tekrar dene → açılış zinciri baştan.");
  EXPECT_GE(retries, 1u) << out;
  // Each retry checks again and ends on the same error.
  EXPECT_EQ(CountOf(out, "[Paket] uzak paket yok"), retries + 1);
  EXPECT_EQ(CountOf(out, "[Yükleme] Oyun açılamadı"), retries + 1);
  EXPECT_NE(out.find("start_ms=none"), std::string::npos);
}

}  // namespace
}  // namespace zarnovel
