/*
 * Tests the tools for working through many files: ParallelFor hands item numbers to several
 * workers, CopyAndHash copies a file and returns the digest of what it wrote, and Progress reports
 * how far the work is. The concurrency tests combine them as a caller would, with workers sharing
 * only atomics, the Progress object or a result slot of their own. The others check that a failed
 * or interrupted copy leaves no file, and how progress looks on a terminal and in a pipe.
 */
#include "pack/file_work.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kit/temp_dir.hpp"
#include "pack/signing_key.hpp"
#include "platform/digest.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::pack {
namespace {
namespace fs = std::filesystem;

TEST(PackWorkConcurrency, EveryItemRunsExactlyOnceAcrossWorkers) {
  constexpr std::size_t kItems = 5000;
  // Atomics cannot be moved, so the vector gets its full size at once. A counter per item shows an
  // item run twice as well as one skipped, which a single total could hide.
  std::vector<std::atomic<int>> runs(kItems);
  Progress progress("test", kItems, kItems);
  ParallelFor(kItems, 8, [&](std::size_t i) {
    runs[i].fetch_add(1);
    progress.Done(1);
  });
  progress.Finish();
  for (std::size_t i = 0; i < kItems; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
}

TEST(PackWorkConcurrency, AFailureStopsTheHandOutAndReachesTheCaller) {
  // Items after the failing one finish only once it has failed, and slowly next to
  // the hand-out, so a worker that loses its core for a while cannot let the
  // others run through the whole list before the failure is known.
  constexpr std::size_t kItems = 100000;
  std::atomic<std::size_t> started{0};
  std::atomic<bool> thrown{false};
  EXPECT_THROW(ParallelFor(kItems, 4,
                           [&](std::size_t i) {
                             started.fetch_add(1);
                             if (i == 10) {
                               thrown = true;
                               throw PackError("item 10");
                             }
                             if (i > 10) {
                               while (!thrown) std::this_thread::yield();
                               std::this_thread::sleep_for(std::chrono::milliseconds(1));
                             }
                           }),
               PackError);
  // Had the hand-out gone on after item 10 failed, all 100000 items would have started.
  EXPECT_LT(started.load(), kItems);
}

TEST(PackWorkConcurrency, CopiesInParallelHashWhatTheyWrite) {
  testkit::TempDir dir;
  constexpr int kFiles = 24;
  std::vector<std::string> contents;
  for (int i = 0; i < kFiles; ++i) {
    // Sizes run from 1 byte to 23 * 70000 + 1 = 1610001, each file filled with its own letter from
    // a to x, so a mix-up between workers changes both size and hash.
    contents.push_back(
        std::string(static_cast<std::size_t>(i) * 70000 + 1, static_cast<char>('a' + i)));
    testkit::WriteFile(dir / ("in/" + std::to_string(i)), contents.back());
  }
  std::vector<FileDigest> digests(kFiles);
  ParallelFor(kFiles, 6, [&](std::size_t i) {
    // Each item writes only its own slot, so no lock is needed. The folder out/x does not exist
    // yet, so six workers may try to make it at the same moment.
    digests[i] =
        CopyAndHash(dir / ("in/" + std::to_string(i)), dir / ("out/x/" + std::to_string(i)));
  });
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(*platform::ReadFile(dir / ("out/x/" + std::to_string(i))), contents[i]);
    EXPECT_EQ(digests[i].sha256, Sha256Hex(contents[i]));
    EXPECT_EQ(digests[i].size, static_cast<std::int64_t>(contents[i].size()));
    EXPECT_EQ(HashFile(dir / ("out/x/" + std::to_string(i))).sha256, digests[i].sha256);
  }
  // No temporary file is left beside the copies.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out/x"), fs::directory_iterator()), kFiles);
}

TEST(PackWork, CopyOfAMissingFileFailsAndLeavesNothing) {
  testkit::TempDir dir;
  EXPECT_THROW(CopyAndHash(dir / "nope", dir / "out/file"), PackError);
  EXPECT_FALSE(fs::exists(dir / "out/file"));
}

TEST(PackWork, ProgressIsOneLineOnATerminalAndPlainLinesElsewhere) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "terminal" : "pipe");
    std::string out;
    ProgressOutput output;
    output.write = [&](std::string_view text) { out += text; };
    output.liveLine = live;
    // With both times at zero the clock holds nothing back, so every Done shows and the counts
    // below are exact.
    output.quiet = output.every = std::chrono::milliseconds(0);
    Progress shown("publish p1-1", 3, 3 << 20, output);
    for (int i = 0; i < 3; ++i) shown.Done(1 << 20);
    shown.Finish();
    EXPECT_NE(out.find("publish p1-1: 3/3 files, 3.0 MiB of 3.0 MiB"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(" (done)\n")) << out;
    const auto lines = std::count(out.begin(), out.end(), '\n');
    if (live) {
      // Each state redrawn over the last; a line feed only after the last one.
      EXPECT_EQ(lines, 1) << out;
      EXPECT_EQ(out.rfind("\r\033[2K", 0), 0u) << out;
      // Three calls of Done and one of Finish make at least four redraws; the pipe gets the same
      // four states as four lines.
      EXPECT_GE(std::count(out.begin(), out.end(), '\r'), 4) << out;
    } else {
      EXPECT_EQ(lines, 4) << out;
      EXPECT_EQ(out.find('\033'), std::string::npos) << out;
      EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    }
  }
}

TEST(PackWork, AnInterruptedCopyLeavesNothing) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "in", std::string(3 << 20, 'x'));
  int asked = 0;
  // The first question is answered no and the second yes, so the copy has begun when it is
  // stopped. The folder may stay, but it must be empty.
  EXPECT_THROW(CopyAndHash(dir / "in", dir / "out/file", [&] { return ++asked > 1; }), Interrupted);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace zarnovel::pack
