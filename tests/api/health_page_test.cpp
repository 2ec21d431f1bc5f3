// The real host against the real server: its telemetry goes into the database
// and comes out of the release-health page, read by a headless browser.
#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>

#include "api/api_server.hpp"
#include "api/sqlite_store.hpp"
#include "kit/child_process.hpp"
#include "kit/temp_dir.hpp"
#include "pack/dev_server.hpp"
#include "pack/publisher.hpp"
#include "pack/signing_key.hpp"

namespace zarnovel::api::testing {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds run several times slower, so the host's run time and the wait for its refusal
// grow together: 60 s becomes 240 s.
constexpr int kSlowdown = 4;
#else
constexpr int kSlowdown = 1;
#endif

constexpr const char* kOperator = "operator-jetonu";
constexpr const char* kBrowser = "/usr/bin/chromium";

TEST(HealthPage, ShowsTheRefusalTheHostCaused) {
  if (!fs::exists(kBrowser))
    GTEST_SKIP() << kBrowser << " is not installed (./zv setup installs it)";
  // Declared first so that it is destroyed last: the servers, the store and both child processes
  // keep files in this folder.
  testkit::TempDir dir{"zv-health-page"};
  // A package signed by a key the host does not trust: the host refuses it.
  fs::copy(fs::path(ZARNOVEL_GAME_DIR) / "hot" / "sample", dir / "build",
           fs::copy_options::recursive);
  pack::PublishOptions publish;
  publish.build = dir / "build";
  publish.version = "p1-sayfa.1";
  publish.out = dir / "tree";
  publish.jobs = 2;
  pack::Publish(publish, pack::SigningKey::Generate());
  pack::ServeOptions tree;
  tree.tree = dir / "tree";
  // Port 0 lets the system pick a free port, which Start returns, so parallel tests do not
  // collide.
  tree.port = 0;
  pack::DevServer packages(tree, [](const std::string&) {});
  const int treePort = packages.Start();

  SqliteStore store(dir / "api.sqlite");
  ApiOptions options;
  options.port = 0;
  options.operatorToken = kOperator;
  // The mutex and the lines come before the server because its log callback holds both by
  // reference and may run on the server's own threads.
  std::mutex mutex;
  std::vector<std::string> lines;
  ApiServer api(options, store, [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  });
  const int apiPort = api.Start();

  const fs::path app = dir / "app";
  fs::copy(ZV_SAMPLE_APP_DIR, app, fs::copy_options::recursive);
  const std::string local = "http://127.0.0.1:";
  // Written after both servers have started, since it carries their ports, and before the host is
  // launched with this copy of the app.
  testkit::WriteFile(app / "resources/AppConfig.json",
                     nlohmann::json{{"apiBaseUrl", local + std::to_string(apiPort) + "/api"},
                                    {"paketBaseUrl", local + std::to_string(treePort) + "/paket"}}
                         .dump());
  testkit::ChildProcess host(
      {std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-host", "--app", app.string(), "--data",
       (dir / "data").string(), "--seconds", std::to_string(60 * kSlowdown)},
      dir / "host.txt");
  // Asks the store itself, the same object the API server writes to, so the page is opened only
  // once the refusal is in the database.
  const auto refused = [&] {
    for (const auto& v : store.Report(48).versions)
      if (v.refusals.contains("imza_gecersiz")) return true;
    return false;
  };
  ASSERT_TRUE(testkit::WaitUntil(refused, std::chrono::seconds(60 * kSlowdown))) << host.Output();
  host.Signal(SIGINT);
  host.Wait(std::chrono::seconds(30));

  // The page as a browser shows it, its token given in the address's fragment.
  testkit::ChildProcess browser(
      {kBrowser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
       "--user-data-dir=" + (dir / "browser").string(), "--virtual-time-budget=10000", "--dump-dom",
       local + std::to_string(apiPort) + "/saglik#token=" + kOperator},
      dir / "page.html");
  // With --dump-dom the browser prints the document as it stands after its scripts have run, then
  // exits by itself, so its output is complete once this wait succeeds.
  ASSERT_TRUE(browser.Wait(std::chrono::seconds(120)));
  const std::string page = browser.Output();
  // The [^<]* keeps the match inside the text of one element: the code and its count must stand in
  // the refusals element itself, as in "imza_gecersiz 3", not somewhere later in the page.
  EXPECT_TRUE(std::regex_search(page, std::regex(R"(class="l refusals">[^<]*imza_gecersiz \d+)")))
      << page;
  EXPECT_EQ(page.find(kOperator), std::string::npos) << "the token stays out of the page";
}

}  // namespace
}  // namespace zarnovel::api::testing
