// The preference file holds the game's API token: only its owner may read it,
// also when an earlier build left it readable by others.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kit/temp_dir.hpp"
#include "platform/prefs.hpp"

namespace zarnovel::platform {
namespace {

TEST(FilePrefsMode, TheFileWithTheApiTokenIsOwnerOnly) {
  testkit::TempDir dir("zv-prefs-mode");
  const auto file = dir.path() / "prefs.json";
  testkit::WriteFile(file, R"({"wsUuid":"w"})");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  {
    FilePrefs prefs(file);
    prefs.SetString("authToken", "secret-token");
    ASSERT_TRUE(prefs.Save());
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  FilePrefs again(file);
  EXPECT_EQ(again.GetString("authToken", ""), "secret-token");
  EXPECT_EQ(again.GetString("wsUuid", ""), "w");
}

}  // namespace
}  // namespace zarnovel::platform
