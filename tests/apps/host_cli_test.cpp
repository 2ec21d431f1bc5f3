// zarnovel-host's command line as its users type it: exit codes, the forms of
// its options, the signals that end it, and what it says when no server answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <regex>
#include <sstream>

#include "host_fixture.hpp"
#include "kit/child_process.hpp"
#include "kit/temp_dir.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::host::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HostCli, ExitCodesAndTheFormsOfItsOptions) {
  HostApp a;
  testkit::TempDir scratch{"zv-host-cli"};
  const std::string app = a.app().string();
  const std::string file = testkit::WriteFile(scratch / "a-file", "x").string();
  const std::string frames = std::to_string(3 * kSlowdown);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;                    // a part of the output
    std::optional<fs::path> madeFolder;  // a data folder the run creates
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0, "zarnovel-host, shell build 1, contract version 4", {}},
      {{"--help"}, 0, "q quits", {}},
      {{}, 2, "--app is required", {}},
      {{"--app", app}, 2, "--data is required", {}},
      {{"--frobnicate"}, 2, "frobnicate", {}},
      {{"--app", app, "--data", (scratch / "d").string(), "--frames", "-1"}, 2, "--frames", {}},
      {{"--app", app, "--data", (scratch / "d").string(), "--frames", "0"}, 2, "--frames", {}},
      {{"--app", app, "--data", (scratch / "d").string(), "--seconds", "-2"}, 2, "--seconds", {}},
      {{"--app", app, "--data", (scratch / "d").string(), "--frames", "3", "--seconds", "1"},
       2,
       "excludes",
       {}},
      {{"--app", app, "--data", file, "--frames", frames}, 2, "not a folder: " + file, {}},
      {{"--app", file, "--data", (scratch / "d").string()}, 2, "--app", {}},
      // A data folder that cannot be made: it cannot run.
      {{"--app", app, "--data", file + "/data", "--frames", frames},
       1,
       "zarnovel-host: cannot make the data folder " + file + "/data",
       {}},
      {{"--app", app, "--data", (scratch / "spaced").string(), "--frames", frames},
       0,
       "",
       scratch / "spaced"},
      {{"--app=" + app, "--data=" + (scratch / "joined").string(), "--frames=" + frames},
       0,
       "",
       scratch / "joined"},
      // The Java side: the simulation unless asked, and the line that says which.
      {{"--app", app, "--data", (scratch / "sim").string(), "--frames", frames},
       0,
       "\n[Java] simulated Android\n",
       {}},
      {{"--app", app, "--data", (scratch / "jvm").string(), "--frames", frames, "--java", "jvm"},
       0,
       "\n[Java] JVM in the process, Android side in Java\n",
       scratch / "jvm"},
      {{"--app", app, "--data", (scratch / "d").string(), "--java", "dalvik"}, 2, "--java", {}},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    const auto r = RunHost(c.args);
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    // Nothing of a terminal's goes to a file or a pipe.
    EXPECT_EQ(r.output.find('\033'), std::string::npos) << r.output;
    if (c.madeFolder) {
      EXPECT_TRUE(fs::exists(*c.madeFolder / "prefs.json"));
    }
  }
}

TEST(HostCli, WithoutAPackageServerItSaysWhereItAskedAndHowToServeThere) {
  HostApp a;
  const auto r = RunHost({"--app", a.app().string(), "--data", a.data().string(), "--frames",
                          std::to_string(30 * kSlowdown)});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("[host] no package server answered at " + a.paketBaseUrl() +
                          "; the embedded build runs. To serve updates there: "
                          "build/bin/zarnovel-pack serve TREE --port " +
                          std::to_string(a.port()) + " --api"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("./zv demo"), std::string::npos);
}

// Closing the terminal (SIGHUP), kill (SIGTERM) and Ctrl-C (SIGINT) all stop
// the host as quitting the app does: the game is told, and the exit is clean.
TEST(HostCli, SignalsStopItInOrder) {
  struct Run {
    int signal = 0;
    std::unique_ptr<HostApp> app = std::make_unique<HostApp>();
    std::unique_ptr<testkit::TempDir> out = std::make_unique<testkit::TempDir>("zv-host-sig");
    std::unique_ptr<testkit::ChildProcess> host;
  };
  std::vector<Run> runs;
  for (int s : {SIGHUP, SIGTERM, SIGINT}) {
    Run r;
    r.signal = s;
    runs.push_back(std::move(r));
  }
  // All three at once: each takes the loading screen's least time to start its game.
  for (auto& r : runs)
    r.host = std::make_unique<testkit::ChildProcess>(
        HostApp::Command({"--app", r.app->app().string(), "--data", r.app->data().string()}),
        *r.out / "output.txt");
  for (auto& r : runs) {
    SCOPED_TRACE(strsignal(r.signal));
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
          return r.host->Output().find("[Zarnovel.Game] başladı") != std::string::npos ||
                 !r.host->Running();
        },
        30s * kSlowdown))
        << r.host->Output();
    r.host->Signal(r.signal);
    const auto status = r.host->Wait(30s * kSlowdown);
    ASSERT_TRUE(status) << r.host->Output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_NE(r.host->Output().find("[Zarnovel.Game] durdu"), std::string::npos)
        << r.host->Output();
  }
}

// What the README tells a newcomer to type exists: each ./zv command it names
// is one zv knows, each option it gives the host is one the host takes.
TEST(HostCli, TheReadmeNamesOnlyCommandsAndOptionsThatExist) {
  const std::string readme =
      platform::ReadFile(fs::path(ZARNOVEL_SOURCE_DIR) / "README.md").value_or("");
  ASSERT_FALSE(readme.empty());
  testkit::TempDir out{"zv-readme"};
  testkit::ChildProcess zv({std::string(ZARNOVEL_SOURCE_DIR) + "/zv", "help"}, out / "zv.txt");
  ASSERT_TRUE(zv.Wait(30s));
  const std::string zvHelp = zv.Output();
  const std::string hostHelp = RunHost({"--help"}).output;

  std::size_t commands = 0, options = 0;
  const std::regex command(R"(\./zv ([a-z]+))");
  for (std::sregex_iterator m(readme.begin(), readme.end(), command), end; m != end;
       ++m, ++commands)
    EXPECT_NE(zvHelp.find("./zv " + (*m)[1].str()), std::string::npos) << (*m)[0] << "\n" << zvHelp;
  const std::regex option(R"(--[a-z][a-z-]*)");
  std::istringstream lines(readme);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("zarnovel-host --") == std::string::npos) continue;
    for (std::sregex_iterator m(line.begin(), line.end(), option), end; m != end; ++m, ++options)
      EXPECT_NE(hostHelp.find((*m)[0].str()), std::string::npos) << (*m)[0] << "\n" << hostHelp;
  }
  // The README does name some of each.
  EXPECT_GE(commands, 4u);
  EXPECT_GE(options, 4u);
}

}  // namespace
}  // namespace zarnovel::host::testing
