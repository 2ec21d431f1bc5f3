// A build that players get must not trust the development key, whose private
// half is in the repository: configuring a release-type build with it fails
// unless the build says on purpose that it never reaches players.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "kit/child_process.hpp"
#include "kit/temp_dir.hpp"
#include "platform/file_util.hpp"

namespace zarnovel {
namespace {

TEST(DevKeyBuild, AReleaseBuildRefusesTheDevelopmentKeyUnlessAllowed) {
  for (const char* type : {"Release", "MinSizeRel"}) {
    SCOPED_TRACE(type);
    testkit::TempDir dir("zv-devkey");
    const std::string log = (dir.path() / "cmake.log").string();
    testkit::ChildProcess cmake(
        {ZV_CMAKE, "-S", ZARNOVEL_SOURCE_DIR, "-B", (dir.path() / "b").string(), "-G", "Ninja",
         std::string("-DCMAKE_BUILD_TYPE=") + type, "-DZARNOVEL_TESTS=OFF"},
        log);
    const auto status = cmake.Wait(std::chrono::seconds(120));
    const std::string output = platform::ReadFile(log).value_or("");
    ASSERT_TRUE(status.has_value()) << output;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << output;
    EXPECT_NE(output.find("would trust the development key"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace zarnovel
