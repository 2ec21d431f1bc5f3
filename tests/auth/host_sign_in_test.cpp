// Sign-in through the real host over the tests' emulator: a saved user the host
// cannot read costs that session, never the start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "apps/host_fixture.hpp"
#include "kit/auth_emulator.hpp"
#include "kit/child_process.hpp"
#include "kit/temp_dir.hpp"
#include "platform/desktop/rest_auth.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::host::testing {
namespace {
using namespace std::chrono_literals;

TEST(HostSignIn, AnUnreadableSavedUserStartsANewGuestInsteadOfStoppingTheHost) {
  HostApp a;
  const auto file = a.data() / platform::desktop::kAuthUserFileName;
  // Valid JSON whose isAnonymous is a string instead of a boolean. The user ID "old" is the marker
  // looked for later to see whether this content is still there.
  testkit::WriteFile(file, R"({"version":1,"userId":"old","isAnonymous":"yes",)"
                           R"("refreshToken":"r","expiresAt":0})");
  testkit::TempDir out("zv-host-auth");
  testkit::ChildProcess host(
      HostApp::Command({"--app", a.app().string(), "--data", a.data().string(), "--auth-url",
                        testkit::AuthEmulatorAddress()}),
      out.path() / "output.txt");
  // The result is kept rather than asserted here, so a timeout still collects the host's output
  // and prints it with the failure.
  const bool signedIn = testkit::WaitUntil(
      [&] { return host.Output().find("[Zarnovel.Game] oturum: misafir") != std::string::npos; },
      60s * kSlowdown);
  const std::string output = host.Output();
  EXPECT_TRUE(signedIn) << output;
  EXPECT_NE(output.find("[Auth] the saved user in auth-user.json cannot be read; a new session "
                        "starts"),
            std::string::npos)
      << output;
  // The new guest replaced the file.
  EXPECT_TRUE(testkit::WaitUntil(
      [&] { return platform::ReadFile(file).value_or("").find("\"old\"") == std::string::npos; },
      10s));
  // The host has to handle SIGTERM and exit with 0. Ending by the signal itself would make
  // WIFEXITED false and fail the test.
  host.Signal(SIGTERM);
  // An empty status means the host didn't end in time, hence the assertion before it is
  // dereferenced.
  const auto status = host.Wait(30s * kSlowdown);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << host.Output();
}

}  // namespace
}  // namespace zarnovel::host::testing
