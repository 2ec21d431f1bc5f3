// zarnovel-host's command line as its users type it: exit codes, the forms of
// its options, the signals that end it, and what it says when no server answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "host_fixture.hpp"
#include "kit/child_process.hpp"
#include "kit/http_server.hpp"
#include "kit/temp_dir.hpp"
#include "pack/publisher.hpp"
#include "pack/signing_key.hpp"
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
      {{"--app", app, "--data", (scratch / "d").string(), "--frames", "0"},
       2,
       "--frames: must be at least 1, not 0",
       {}},
      {{"--app", app, "--data", (scratch / "d").string(), "--seconds", "0"},
       2,
       "--seconds: must be at least 1, not 0",
       {}},
      // The sources of the app instead of what the build assembles, or no app at all.
      {{"--app", std::string(ZARNOVEL_SOURCE_DIR) + "/sample-app", "--data",
        (scratch / "d").string()},
       2,
       "sample-app holds the app's sources; the host runs the app the build assembles",
       {}},
      {{"--app", scratch.path().string(), "--data", (scratch / "d").string()},
       2,
       "holds no installed app (no app.json)",
       {}},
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

// A second host on a data folder is refused in one line while the first runs;
// a folder the host cannot write in is refused too.
TEST(HostCli, OneDataFolderOneHost) {
  HostApp a;
  testkit::TempDir scratch{"zv-host-ro"};
  testkit::ChildProcess first(HostApp::Command({"--app", a.app().string(), "--data",
                                                a.data().string(), "--seconds", "120"}),
                              scratch / "first.txt");
  const fs::path lock = a.data() / "host.lock";
  ASSERT_TRUE(testkit::WaitUntil(
      [&] {
        const auto pid = platform::ReadFile(lock);
        return pid && !pid->empty();
      },
      30s * kSlowdown))
      << first.Output();
  const auto second =
      RunHost({"--app", a.app().string(), "--data", a.data().string(), "--frames", "3"});
  EXPECT_EQ(second.code, 1) << second.output;
  EXPECT_EQ(second.output, "zarnovel-host: another host (process " + std::to_string(first.pid()) +
                               ") runs on the data folder " + a.data().string() +
                               "; one data folder, one host: give this one --data of its own\n");
  first.Signal(SIGINT);
  ASSERT_TRUE(first.Wait(30s * kSlowdown));

  // Read-only for the user who runs it (root writes anywhere: run it as nobody).
  fs::permissions(scratch.path(),
                  fs::perms::all ^ fs::perms::others_write ^ fs::perms::group_write);
  fs::permissions(a.app(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  const fs::path data = scratch / "data";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  std::vector<std::string> command =
      HostApp::Command({"--app", a.app().string(), "--data", data.string(), "--frames", "3"});
  if (::geteuid() == 0)
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  testkit::ChildProcess readOnly(command, scratch / "out.txt");
  const auto status = readOnly.Wait(60s * kSlowdown);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << readOnly.Output();
  EXPECT_EQ(readOnly.Output(), "zarnovel-host: cannot write in the data folder " + data.string() +
                                   " (Permission denied): the host keeps its package store, "
                                   "preferences and sign-in there\n");
}

// A token given now wins over the one an earlier run stored, and is never printed.
TEST(HostCli, TheDevelopmentTokenGivenNowWins) {
  HostApp a;
  for (const char* token : {"first-token", "second-token"}) {
    SCOPED_TRACE(token);
    ::setenv("ZARNOVEL_DEV_TOKEN", token, 1);
    const auto r = RunHost({"--app", a.app().string(), "--data", a.data().string(), "--frames",
                            std::to_string(3 * kSlowdown)});
    ::unsetenv("ZARNOVEL_DEV_TOKEN");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("[host] API jetonu ZARNOVEL_DEV_TOKEN ortam değişkeninden alındı"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find(token), std::string::npos) << r.output;
    const auto prefs = nlohmann::json::parse(*platform::ReadFile(a.data() / "prefs.json"));
    EXPECT_NE(prefs.dump().find(std::string("\"") + token + "\""), std::string::npos) << prefs;
  }
}

// A tree signed by a key this build does not trust: the shell's refusal gets
// the host's word on what happened and what to do.
TEST(HostCli, APackageSignedByAnotherKeyGetsAHint) {
  HostApp a;
  testkit::TempDir scratch{"zv-host-key"};
  const fs::path build = scratch / "build";
  testkit::WriteFile(build / "list.txt", "");
  testkit::WriteFile(build / "Zarnovel.Game.dll.bytes", "code");
  pack::PublishOptions options;
  options.build = build;
  options.version = "p1-2";
  options.out = scratch / "tree";
  pack::Publish(options, pack::SigningKey::Generate());

  testkit::ChildProcess serve({std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-pack", "serve",
                               (scratch / "tree").string(), "--port", "0"},
                              scratch / "serve.txt");
  std::smatch port;
  const std::regex serving(R"(serving \S+ at http://127\.0\.0\.1:(\d+)/paket\n)");
  std::string said;
  ASSERT_TRUE(testkit::WaitUntil(
      [&] {
        said = serve.Output();
        return std::regex_search(said, port, serving);
      },
      30s))
      << serve.Output();
  const std::string base = "http://127.0.0.1:" + port[1].str();
  testkit::WriteFile(
      a.app() / "resources/AppConfig.json",
      R"({"apiBaseUrl":")" + base + R"(/api","paketBaseUrl":")" + base + R"(/paket"})");
  testkit::ChildProcess host(HostApp::Command({"--app", a.app().string(), "--data",
                                               a.data().string(), "--seconds", "120"}),
                             scratch / "host.txt");
  const std::string hint =
      "[host] the package's signature does not hold with the key this "
      "build trusts (";
  EXPECT_TRUE(testkit::WaitUntil([&] { return host.Output().find(hint) != std::string::npos; },
                                 60s * kSlowdown))
      << host.Output();
  EXPECT_NE(host.Output().find("the tree is signed by another key"), std::string::npos);
  EXPECT_NE(host.Output().find("ZARNOVEL_PUBLIC_KEY=$(cat KEYS/public.b64) ./zv build release"),
            std::string::npos);
  host.Signal(SIGINT);
  EXPECT_TRUE(host.Wait(30s * kSlowdown));
  serve.Signal(SIGINT);
  EXPECT_TRUE(serve.Wait(30s));
}

// Another program on the sign-in address is named for what it is, not as nothing.
TEST(HostCli, AServerOnTheSignInAddressThatIsNoEmulatorIsNamed) {
  HostApp a;
  testkit::HttpServer other;
  const std::string address = "http://127.0.0.1:" + std::to_string(other.port());
  const auto r = RunHost({"--app", a.app().string(), "--data", a.data().string(), "--auth-url",
                          address, "--frames", std::to_string(3 * kSlowdown)});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("[Host] sign-in is off: a program that is not the sign-in emulator "
                          "listens at " +
                          address),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("nothing answers"), std::string::npos) << r.output;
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
