// The crash counter must be on disk the moment Deneme returns: the code it
// guards may take the process down right after. A child process (this test
// binary again, picking the disabled entry below) counts one attempt on a file
// preference store and then kills itself with SIGKILL, leaving no chance to
// flush anything later; the parent then reads the store back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/package/paket_saglik.hpp"
#include "kit/child_test.hpp"
#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"

namespace zarnovel::core {
namespace {

constexpr const char* kVeri = "ZV_SAGLIK_VERI";
constexpr const char* kSurum = "ZV_SAGLIK_SURUM";

// Runs the child entry and gives its wait status.
int CocukCalistir(const std::filesystem::path& veri, const std::string& surum) {
  testkit::ChildTest cocuk("PaketSaglikCocuk.DISABLED_Deneme",
                           {{kVeri, veri.string()}, {kSurum, surum}});
  return cocuk.WaitStatus();
}

TEST(PaketSaglikCocuk, DISABLED_Deneme) {
  const char* veri = std::getenv(kVeri);
  const char* surum = std::getenv(kSurum);
  if (!veri || !surum) GTEST_SKIP() << "started only as a child";
  testkit::TestPlatform platform({.filePrefs = true, .dataFolder = veri});
  PaketSaglik::Deneme(surum);
  ::raise(SIGKILL);
}

TEST(PaketSaglikKill, CounterSurvivesAKillRightAfterTheAttempt) {
  testkit::TempDir veri("zv-saglik-kill");
  for (int deneme = 1; deneme <= PaketSaglik::Sinir; ++deneme) {
    const int status = CocukCalistir(veri.path(), "p1-cokuyor");
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child must have died by SIGKILL, status " << status;

    testkit::TestPlatform sonraki({.filePrefs = true, .dataFolder = veri.path()});
    EXPECT_EQ(PaketSaglik::Sayac("p1-cokuyor"), deneme);
    EXPECT_EQ(PaketSaglik::Cokuyor("p1-cokuyor"), deneme >= PaketSaglik::Sinir);
  }
}

}  // namespace
}  // namespace zarnovel::core
