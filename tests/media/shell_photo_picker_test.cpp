/*
 * Drives the shell's photo picker against a simulated Android bridge on a manual clock. A pick
 * opens a request on the bridge, the test answers it as the user or the native side would, and
 * that answer goes from the Java thread into a queue which frames empty on the main thread. So a
 * bridge answer shows in the task only after the Java thread has delivered it and a frame has run,
 * which the fixture's wait takes care of. Captured console lines show which path ended a request,
 * and how often.
 */
#include "media/shell_photo_picker.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit/temp_dir.hpp"
#include "kit/test_platform.hpp"
#include "platform/sim/sim_android.hpp"
#include "platform/sim/sim_java.hpp"
#include "platform/sim/sim_photo_picker.hpp"
#include "shell/shell.hpp"
#include "zarnovel/services.hpp"

namespace zarnovel::media {
namespace {

namespace fs = std::filesystem;
using platform::sim::SimPhotoPicker;
using S = PhotoPickStatus;

// Cut off before the status, so that counting it counts completions of every outcome.
constexpr const char* kCompleted = "[PhotoPicker] result completed status=";
// Finish's default 200 frames thus allow 20 s of manual time, well past the 4 s a lost callback
// needs.
constexpr double kFrame = 0.1;  // seconds of manual clock per frame

class PhotoPickerTest : public ::testing::Test {
 protected:
  // The bridge is registered with the simulated Java side before the shell is installed and asked
  // for its picker.
  PhotoPickerTest() : bridge(platform.java(), platform.folders().temporaryCache / "photo_picker") {
    Shell::Install();
    // The reference cast throws if the services lack the V2 interface, while the pointer cast
    // would leave a null picker.
    picker = dynamic_cast<ShellPhotoPicker*>(
        dynamic_cast<IShellServicesV2&>(Shell::Services()).PhotoPicker());
    // The space after \xE0 ends the hex escape; without it the "a" would be read as one more hex
    // digit.
    jpeg = testkit::WriteFile(photos / "tatil.jpg", "\xFF\xD8\xFF\xE0 a small test photo");
  }
  // The body runs before the members are destroyed, so the platform can still be asked here.
  ~PhotoPickerTest() override {
    // Every path of a request lets go of what it took from the Java side.
    EXPECT_EQ(platform.java().LiveReferences(), 0u);
  }

  // Runs frames (each `kFrame` of manual clock) until the task is done, letting the
  // Java thread deliver in between; the manual seconds that took.
  double Finish(const Task<PhotoPickResult>& task, int maxFrames = 200) {
    // Time counts from this call, not from the pick, so frames run earlier are not part of the
    // result.
    const double start = platform.now();
    EXPECT_TRUE(platform.RunUntil(
        [&] {
          // Without this wait the number of frames used, and so the time returned, would depend on
          // how the threads are scheduled.
          platform.java().WaitJavaThreadIdle();
          return task.IsDone();
        },
        maxFrames, kFrame));
    // Taken before the two extra frames, which would otherwise add 0.2 s to the time the tests set
    // bounds on.
    const double took = platform.now() - start;
    platform.RunFrames(2, kFrame);  // the completion's continuations and any late line
    return took;
  }
  std::size_t Completions() const {
    return const_cast<testkit::TestPlatform&>(platform).console().CountContaining(kCompleted);
  }

  // Declared first because the bridge is built from its Java side and folders; it is also
  // destroyed after the bridge.
  testkit::TestPlatform platform;
  SimPhotoPicker bridge;
  testkit::TempDir photos{"zv-photos"};
  fs::path jpeg;
  ShellPhotoPicker* picker = nullptr;
};

TEST_F(PhotoPickerTest, AChosenPhotoArrivesAsItsTemporaryCopy) {
  EXPECT_TRUE(Shell::Services().Has("avatar.photoPicker"));
  EXPECT_TRUE(picker->IsAvailable());
  // A limit of 0 means the default, 4 * 1024 * 1024 = 4194304 bytes, as the bridge's record shows
  // below.
  auto task = picker->PickAsync(0);
  EXPECT_TRUE(picker->IsBusy());
  EXPECT_FALSE(picker->IsAvailable());
  EXPECT_EQ(bridge.LastMaxBytes(), 4194304);
  EXPECT_TRUE(platform.console().Contains("[PhotoPicker] request start id=1"));
  int continuations = 0;
  task.Then([&](const Task<PhotoPickResult>&) { ++continuations; });
  // The game does not run while the picker is in front: the result waits in the queue.
  ASSERT_TRUE(bridge.Choose(jpeg));
  // The callback has been delivered by now, yet the task stays open because no frame has run
  // since.
  ASSERT_TRUE(platform.java().WaitJavaThreadIdle());
  EXPECT_FALSE(task.IsDone());
  Finish(task);
  const auto& r = task.Result();
  ASSERT_TRUE(r.IsSuccess());
  EXPECT_EQ(r.Photo->FileName, "tatil.jpg");
  EXPECT_EQ(r.Photo->MimeType, "image/jpeg");
  EXPECT_EQ(r.Photo->Mode, "galeri");
  EXPECT_EQ(r.Photo->Length, static_cast<std::int64_t>(fs::file_size(jpeg)));
  // The path handed out is the bridge's copy, never the user's own file.
  EXPECT_EQ(fs::path(r.Photo->FilePath).parent_path(), bridge.tempFolder());
  EXPECT_TRUE(platform.console().Contains("[PhotoPicker] native success received"));
  EXPECT_TRUE(platform.console().Contains("[PhotoPicker] result completed status=Success"));
  EXPECT_EQ(Completions(), 1u);
  EXPECT_EQ(continuations, 1);
  EXPECT_FALSE(picker->IsBusy());

  // Reading leaves the copy in place: the first delete after it still finds a file, the second
  // does not.
  const auto bytes = picker->ReadBytes(r.Photo);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), fs::file_size(jpeg));
  EXPECT_TRUE(picker->DeleteTemp(r.Photo));
  EXPECT_FALSE(picker->DeleteTemp(r.Photo));
  EXPECT_FALSE(picker->ReadBytes(r.Photo));
  EXPECT_FALSE(picker->ReadBytes(std::nullopt));
  EXPECT_FALSE(picker->DeleteTemp(std::nullopt));
  EXPECT_TRUE(bridge.TempFiles().empty());
}

// All rows share one picker, so a request that failed to end would turn the next row's pick into
// Busy.
TEST_F(PhotoPickerTest, EveryOutcomeEndsTheRequestOnceAndLeavesNoCopy) {
  struct Case {
    std::string name;
    std::function<bool(SimPhotoPicker&, const fs::path&)> answer;
    S status;
    std::string code;
    std::string message;
    // The row also has to end within a second of this: a lost callback between 4.0 and 5.0 s, a
    // plain answer between 0 and 1.0 s.
    double minSeconds = 0;  // manual time the watch needs before it may end the request
    std::string line = "";  // a console line the outcome writes
  };
  const std::vector<Case> cases = {
      {"cancel", [](auto& b, auto&) { return b.Cancel(); }, S::Cancelled, "", ""},
      {"too large", [](auto& b, auto&) { return b.Fail("too_large", "büyük"); }, S::TooLarge,
       "too_large", "büyük"},
      {"busy", [](auto& b, auto&) { return b.Fail("busy", "açık"); }, S::Busy, "busy", "açık"},
      {"no picker", [](auto& b, auto&) { return b.Fail("no_picker", "yok"); }, S::Unsupported,
       "no_picker", "yok"},
      {"no activity", [](auto& b, auto&) { return b.Fail("no_activity", "-"); }, S::Unsupported,
       "no_activity", "-"},
      {"other error", [](auto& b, auto&) { return b.Fail("io", "disk"); }, S::Error, "io", "disk"},
      {"json without path", [](auto& b, auto&) { return b.DeliverJson(R"({"fileName":"a.jpg"})"); },
       S::Error, "read_failed", "Seçim sonucu okunamadı."},
      {"broken json", [](auto& b, auto&) { return b.DeliverJson("{nope"); }, S::Error,
       "read_failed", "Seçim sonucu okunamadı.", 0, "[PhotoPicker] json: "},
      {"json null", [](auto& b, auto&) { return b.DeliverJson("null"); }, S::Error, "read_failed",
       "Seçim sonucu okunamadı."},
      {"photo over the limit",
       [](auto& b, auto&) {
         // Written beside the temporary folder, not in it, so the source itself is not counted as
         // a leftover copy. Its 5000 bytes exceed the limit of 1000 used below, while the
         // fixture's 23-byte photo stays under it.
         return b.Choose(testkit::WriteFile(b.tempFolder().parent_path() / "big.jpg",
                                            std::string(5000, '\xFF')));
       },
       S::TooLarge, "too_large", ""},
      {"native side forgot the request", [](auto& b, auto&) { return b.Forget(); }, S::Cancelled,
       "", "", 0.5, "status=Cancelled (native istek yok)"},
      {"callback lost while paused", [](auto& b, const fs::path& p) { return b.ChooseLost(p); },
       S::Error, "callback_lost", "Seçim sonucu uygulamaya ulaşmadı.", 4.0, "status=Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the earlier rows' lines, so that the count of one completion below is this row's own.
    platform.console().ClearCaptured();
    auto task = picker->PickAsync(1000);
    ASSERT_TRUE(c.answer(bridge, jpeg));
    const double took = Finish(task);
    const auto& r = task.Result();
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.ErrorCode, c.code);
    // An empty message in the table means "not compared", whereas an empty code is compared.
    if (!c.message.empty()) {
      EXPECT_EQ(r.ErrorMessage, c.message);
    }
    EXPECT_FALSE(r.Photo.has_value());
    EXPECT_GE(took, c.minSeconds);
    EXPECT_LE(took, c.minSeconds + 1.0);
    EXPECT_EQ(Completions(), 1u);
    EXPECT_FALSE(picker->IsBusy());
    EXPECT_TRUE(bridge.TempFiles().empty());
    // Asked after each row as well as in the destructor, so a leaked reference is reported under
    // the row that caused it.
    EXPECT_EQ(platform.java().LiveReferences(), 0u);
    if (!c.line.empty()) {
      EXPECT_TRUE(platform.console().Contains(c.line));
    }
  }
}

TEST_F(PhotoPickerTest, WatchEndsAForgottenRequestAsCancelledWithItsLine) {
  // A negative limit falls back to the default just as 0 does.
  auto task = picker->PickAsync(-5);
  EXPECT_EQ(bridge.LastMaxBytes(), 4194304);
  // While the picker shows, the native side answers "pending" and the request stays open.
  platform.RunFrames(100, kFrame);
  // 100 frames are 10 s, more than twice the time after which a lost callback is given up, so
  // elapsed time alone does not end a pending request.
  EXPECT_FALSE(task.IsDone());
  EXPECT_TRUE(picker->IsBusy());
  bridge.Forget();
  const double took = Finish(task);
  EXPECT_LE(took, 0.7);
  EXPECT_EQ(task.Result().Status, S::Cancelled);
  EXPECT_TRUE(platform.console().Contains(
      "[PhotoPicker] resume recovery completed id=1 status=Cancelled (native istek yok)"));
}

TEST_F(PhotoPickerTest, ALateCallbackChangesNothing) {
  auto task = picker->PickAsync();
  // The photo is chosen but its callback is held back until DeliverLost, so the watch ends the
  // request first.
  bridge.ChooseLost(jpeg);
  Finish(task);
  EXPECT_EQ(task.Result().ErrorCode, "callback_lost");
  ASSERT_TRUE(bridge.DeliverLost());
  platform.java().WaitJavaThreadIdle();
  platform.RunFrames(3, kFrame);
  // Proves that the callback did arrive and was ignored, rather than never having been delivered.
  EXPECT_TRUE(platform.console().Contains("[PhotoPicker] native success received"));
  EXPECT_EQ(task.Result().ErrorCode, "callback_lost");
  EXPECT_EQ(Completions(), 1u);
  EXPECT_TRUE(bridge.TempFiles().empty());
}

// A photo picked earlier and not uploaded yet is the game's: a later request
// whose callback is lost takes only its own copy with it.
TEST_F(PhotoPickerTest, ALostCallbackDeletesOnlyItsOwnCopy) {
  auto first = picker->PickAsync();
  ASSERT_TRUE(bridge.Choose(jpeg));
  Finish(first);
  ASSERT_TRUE(first.Result().IsSuccess());
  // Kept aside so the folder's whole content can be compared with this single path after the
  // second request.
  const fs::path kept = first.Result().Photo->FilePath;
  auto lost = picker->PickAsync();
  ASSERT_TRUE(bridge.ChooseLost(jpeg));
  Finish(lost);
  EXPECT_EQ(lost.Result().ErrorCode, "callback_lost");
  EXPECT_EQ(bridge.TempFiles(), std::vector<fs::path>{kept});
  EXPECT_TRUE(picker->ReadBytes(first.Result().Photo).has_value());
}

TEST_F(PhotoPickerTest, ASecondPickWhileOneIsOpenIsBusyAndTheFirstStillCompletes) {
  auto first = picker->PickAsync();
  auto second = picker->PickAsync();
  // The refusal is complete on return, without a frame, and the bridge sees only the first pick.
  ASSERT_TRUE(second.IsDone());
  EXPECT_EQ(second.Result().Status, S::Busy);
  EXPECT_EQ(second.Result().ErrorCode, "busy");
  EXPECT_EQ(second.Result().ErrorMessage, "Fotoğraf seçici zaten açık.");
  EXPECT_EQ(bridge.PickCalls(), 1);
  bridge.Cancel();
  Finish(first);
  EXPECT_EQ(first.Result().Status, S::Cancelled);
  EXPECT_TRUE(platform.console().Contains("[PhotoPicker] native cancel received"));
}

TEST_F(PhotoPickerTest, SuccessJsonDefaultsTheNameAndType) {
  // A null mode reads as an empty string, while the absent name and type get defaults.
  const auto r = ShellPhotoPicker::FromNativeJson(R"({"path":"/t/x","length":12,"mode":null})");
  ASSERT_TRUE(r.IsSuccess());
  EXPECT_EQ(r.Photo->FileName, "avatar.jpg");
  EXPECT_EQ(r.Photo->MimeType, "image/jpeg");
  EXPECT_EQ(r.Photo->Length, 12);
  EXPECT_EQ(r.Photo->Mode, "");
  // An empty path counts as no path, and valid JSON that is not an object is refused the same way.
  EXPECT_EQ(ShellPhotoPicker::FromNativeJson(R"({"path":""})").ErrorCode, "read_failed");
  EXPECT_EQ(ShellPhotoPicker::FromNativeJson("[]").ErrorCode, "read_failed");
}

TEST_F(PhotoPickerTest, SupportIsAskedOnceAndAnUnsupportedPickerRefuses) {
  bridge.SetSupported(false);
  auto& services = Shell::Services();
  // This is the question that reaches the bridge; its "no" is kept even after the bridge changes
  // its answer, so three questions make one query.
  EXPECT_FALSE(services.Has("avatar.photoPicker"));
  EXPECT_FALSE(picker->IsSupported());
  bridge.SetSupported(true);
  EXPECT_FALSE(picker->IsSupported());  // remembered
  EXPECT_EQ(bridge.SupportQueries(), 1);
  auto task = picker->PickAsync();
  ASSERT_TRUE(task.IsDone());
  EXPECT_EQ(task.Result().Status, S::Unsupported);
  EXPECT_EQ(task.Result().ErrorCode, "no_picker");
  EXPECT_EQ(task.Result().ErrorMessage, "Bu platformda fotoğraf seçici yok.");
  EXPECT_EQ(bridge.PickCalls(), 0);
  // The other avatar services do not depend on there being a picker.
  EXPECT_TRUE(services.Has("avatar.upload"));
  EXPECT_TRUE(services.Has("avatar.catalog"));
}

TEST_F(PhotoPickerTest, NoActivityOrNoBridgeMeansNoPicker) {
  platform.android().SetActivityPresent(false);
  EXPECT_FALSE(picker->IsSupported());
  // Without an activity the answer is no before the bridge is asked.
  EXPECT_EQ(bridge.SupportQueries(), 0);

  // A fresh picker has no remembered answer, so with the activity back its question gets as far as
  // the removed class.
  ShellPhotoPicker other;
  platform.java().RemoveClass(SimPhotoPicker::kBridgeClass);
  platform.android().SetActivityPresent(true);
  EXPECT_FALSE(other.IsSupported());
  EXPECT_TRUE(platform.console().Contains(
      platform::LogType::Warning, "[PhotoPicker] isSupported: java.lang.ClassNotFoundException"));
  // The Java exception becomes a count of 0 and a warning; it does not reach the caller.
  EXPECT_EQ(other.ClearTemp(), 0);
  EXPECT_TRUE(platform.console().Contains(platform::LogType::Warning, "[PhotoPicker] clearTemp: "));
}

TEST_F(PhotoPickerTest, AStartThatFailsOrIsRefusedEndsTheRequest) {
  // Makes the picker remember a yes, so both picks below pass the support check and fail in the
  // start itself.
  ASSERT_TRUE(picker->IsSupported());
  // The activity goes away behind the picker's back: the bridge refuses through the listener.
  platform.android().SetActivityPresent(false);
  auto refused = picker->PickAsync();
  Finish(refused);
  EXPECT_EQ(refused.Result().Status, S::Unsupported);
  EXPECT_EQ(refused.Result().ErrorCode, "no_activity");
  // A start the bridge refuses is logged with id 0.
  EXPECT_TRUE(platform.console().Contains("[PhotoPicker] request start id=0"));

  platform.android().SetActivityPresent(true);
  platform.java().RemoveClass(SimPhotoPicker::kBridgeClass);
  auto failed = picker->PickAsync();
  Finish(failed);
  EXPECT_EQ(failed.Result().Status, S::Error);
  EXPECT_EQ(failed.Result().ErrorCode, "read_failed");
  // The start's exception is turned into a result, its text kept in the message.
  EXPECT_NE(failed.Result().ErrorMessage.find("ClassNotFoundException"), std::string::npos);
  EXPECT_FALSE(picker->IsBusy());
}

TEST_F(PhotoPickerTest, ClearTempDeletesEveryCopyTheBridgeMade) {
  // The same photo picked twice gives two separate copies.
  for (int i = 0; i < 2; ++i) {
    auto task = picker->PickAsync();
    bridge.Choose(jpeg);
    Finish(task);
    ASSERT_TRUE(task.Result().IsSuccess());
  }
  EXPECT_EQ(bridge.TempFiles().size(), 2u);
  EXPECT_EQ(picker->ClearTemp(), 2);
  EXPECT_TRUE(bridge.TempFiles().empty());
}

TEST_F(PhotoPickerTest, ConcurrencyCallbacksFromTheJavaThreadCompleteOnTheMainThread) {
  const auto main = std::this_thread::get_id();
  for (int i = 0; i < 20; ++i) {
    auto task = picker->PickAsync();
    std::thread::id ranOn;
    // Attached before the answer is given, so it records the thread that completes the task.
    task.Then([&](const Task<PhotoPickResult>&) { ranOn = std::this_thread::get_id(); });
    if (i % 2)
      bridge.Cancel();
    else
      bridge.Fail("io", "x");
    Finish(task);
    EXPECT_EQ(ranOn, main);
  }
  // The console is not cleared between rounds: 20 requests, ten cancelled and ten failed, leave
  // exactly 20 lines.
  EXPECT_EQ(Completions(), 20u);
}

}  // namespace
}  // namespace zarnovel::media
