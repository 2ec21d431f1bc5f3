/*
 * Runs FilePrefs against real files in a temporary folder. Entries live in memory until Save, so
 * the tests open a second object on the same path to see what reached the disk. Broken JSON, or a
 * folder in place of the file, gives an empty store and no exception, and a Save that cannot write
 * returns false while the entries stay readable. One test kills a child process right after Save,
 * to show that saved data needs no orderly shutdown.
 */
#include "platform/prefs.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kit/temp_dir.hpp"

namespace zarnovel::platform {
namespace {

TEST(FilePrefsTest, EntriesSurviveASaveAndReload) {
  testkit::TempDir dir;
  {
    FilePrefs prefs(dir / "prefs.json");
    prefs.SetString("kurtarma.istek", "paketSil");
    prefs.SetInt("paket.cokme.sayi", 2);
    prefs.SetString("ünicode", "çğış 😀");
    ASSERT_TRUE(prefs.Save());
  }
  FilePrefs again(dir / "prefs.json");
  EXPECT_EQ(again.GetString("kurtarma.istek"), "paketSil");
  EXPECT_EQ(again.GetInt("paket.cokme.sayi"), 2);
  EXPECT_EQ(again.GetString("ünicode"), "çğış 😀");
  // A text entry is not an integer and the other way round.
  EXPECT_EQ(again.GetInt("kurtarma.istek", -1), -1);
  EXPECT_EQ(again.GetString("paket.cokme.sayi", "x"), "x");
}

TEST(FilePrefsTest, UnsavedChangesAreNotOnDisk) {
  testkit::TempDir dir;
  FilePrefs prefs(dir / "prefs.json");
  prefs.SetInt("a", 1);
  // The first object is still alive with its entry pending, so this one can only see what the disk
  // holds.
  FilePrefs other(dir / "prefs.json");
  EXPECT_FALSE(other.HasKey("a"));
}

TEST(FilePrefsTest, DamagedFileStartsEmptyAndIsReplacedBySave) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "prefs.json", "{not json");
  FilePrefs prefs(dir / "prefs.json");
  EXPECT_FALSE(prefs.HasKey("a"));
  prefs.SetInt("a", 3);
  ASSERT_TRUE(prefs.Save());
  EXPECT_EQ(FilePrefs(dir / "prefs.json").GetInt("a"), 3);
}

TEST(FilePrefsTest, SaveThatCannotWriteFailsAndKeepsEntries) {
  testkit::TempDir dir;
  // A regular file where the folder should be: no user, root included, can write under it.
  testkit::WriteFile(dir / "blocker", "x");
  FilePrefs prefs(dir / "blocker" / "prefs.json");
  prefs.SetInt("a", 1);
  EXPECT_FALSE(prefs.Save());
  EXPECT_EQ(prefs.GetInt("a"), 1);
}

TEST(FilePrefsTest, SavedEntriesSurviveKillRightAfterSave) {
  testkit::TempDir dir;
  const auto file = dir / "prefs.json";
  for (int trial = 0; trial < 5; ++trial) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FilePrefs prefs(file);
      prefs.SetInt("trial", trial);
      // The letter runs from 'a' in trial 0 to 'e' in trial 4, so text left by an earlier trial
      // cannot pass for the new one.
      prefs.SetString("text", std::string(4096, static_cast<char>('a' + trial)));
      const char ok = prefs.Save() ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      pause();  // killed here, right after the save
      _exit(0);
    }
    // With the parent's write end closed, a child that dies before writing makes the read below
    // return 0 instead of blocking forever.
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    // Reaps the child, so it is certainly gone before the file is opened again.
    waitpid(child, nullptr, 0);
    ASSERT_EQ(ok, 'y');
    FilePrefs after(file);
    EXPECT_EQ(after.GetInt("trial", -1), trial);
    EXPECT_EQ(after.GetString("text"), std::string(4096, static_cast<char>('a' + trial)));
  }
}

}  // namespace
}  // namespace zarnovel::platform

namespace zarnovel::platform {
namespace {

TEST(FilePrefsTest, AFolderWhereTheFileShouldBeStartsEmptyWithoutThrowing) {
  testkit::TempDir dir;
  std::filesystem::create_directories(dir / "prefs.json");
  FilePrefs prefs(dir / "prefs.json");
  EXPECT_FALSE(prefs.HasKey("a"));
  prefs.SetInt("a", 1);
  EXPECT_FALSE(prefs.Save());  // a folder is never replaced by the file
}

}  // namespace
}  // namespace zarnovel::platform
