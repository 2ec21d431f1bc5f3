#include "platform/chunk_pipe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zarnovel::platform {
namespace {

std::string Bytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7) & 0xff);
  return s;
}

// Collects what one stage saw of one sink.
struct Seen {
  std::string bytes;
  ChunkPipe::Handler Handler() {
    return [this](const char* data, std::size_t size) { bytes.append(data, size); };
  }
};

// Many sinks fed from two producers through a ring much smaller than what goes
// through it: every stage of every sink sees its own bytes, whole and in order
// (chunks that wrap the ring come in two pieces), and Drain waits for all stages.
TEST(ChunkPipeConcurrency, EveryStageSeesEveryChunkInOrderThroughASmallRing) {
  ChunkPipe pipe(4096, 2);
  constexpr int kSinks = 6;
  std::vector<Seen> written(kSinks), observed(kSinks);
  std::vector<std::shared_ptr<ChunkPipe::Sink>> sinks;
  std::vector<std::string> sent(kSinks);
  for (int i = 0; i < kSinks; ++i)
    sinks.push_back(std::make_shared<ChunkPipe::Sink>(
        std::vector<ChunkPipe::Handler>{written[i].Handler(), observed[i].Handler()}));
  auto feed = [&](int first) {
    for (int i = first; i < kSinks; i += 2)
      for (std::size_t size : {1u, 700u, 3000u, 5000u, 17u, 2048u}) {
        const std::string chunk = Bytes(size, static_cast<unsigned>(i * 10 + size));
        sent[i] += chunk;
        ASSERT_TRUE(pipe.Push(sinks[i], chunk.data(), chunk.size()));
      }
  };
  std::thread a(feed, 0), b(feed, 1);
  a.join();
  b.join();
  for (int i = 0; i < kSinks; ++i) {
    pipe.Drain(*sinks[i]);
    EXPECT_TRUE(ChunkPipe::Drained(*sinks[i]));
    EXPECT_EQ(written[i].bytes, sent[i]) << i;
    EXPECT_EQ(observed[i].bytes, sent[i]) << i;
  }
}

TEST(ChunkPipeConcurrency, AStopDropsWhatWaitsAndRefusesMore) {
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
  ChunkPipe pipe(1024, 1);
  auto slow = std::make_shared<ChunkPipe::Sink>(
      std::vector<ChunkPipe::Handler>{[&](const char*, std::size_t) {
        ++calls;
        while (!release.load()) std::this_thread::yield();
      }});
  const std::string chunk(400, 'x');
  ASSERT_TRUE(pipe.Push(slow, chunk.data(), chunk.size()));
  ASSERT_TRUE(pipe.Push(slow, chunk.data(), chunk.size()));  // queued behind the first
  while (calls.load() == 0) std::this_thread::yield();
  // A producer held back by the full ring is let go by the stop.
  std::thread blocked([&] { EXPECT_FALSE(pipe.Push(slow, chunk.data(), chunk.size())); });
  std::thread stopper([&] { pipe.Stop(); });
  blocked.join();     // it returns once the stop has begun, whichever came first
  pipe.Drain(*slow);  // returns once the stop has begun
  // While the stop still waits for the running handler, a push is refused at
  // once rather than waiting for that handler.
  EXPECT_FALSE(pipe.Push(slow, chunk.data(), chunk.size()));
  release = true;
  stopper.join();
  EXPECT_FALSE(ChunkPipe::Drained(*slow));
  EXPECT_FALSE(pipe.Push(slow, chunk.data(), chunk.size()));
  EXPECT_EQ(calls.load(), 1);
}

// A producer that hands a stream over in small chunks (libcurl's 16 KiB)
// must not cost the stage a call for each: what waits in the ring for one
// sink, one chunk behind the other, comes in one call; another sink's chunk
// in between ends it.
TEST(ChunkPipeConcurrency, ChunksWaitingBehindEachOtherReachAStageInOneCall) {
  std::atomic<bool> entered{false}, release{false};
  std::vector<std::pair<char, std::size_t>> calls;  // the worker's only
  std::string bytes;
  ChunkPipe pipe(1 << 16, 1);
  auto handler = [&](char name) {
    return [&, name](const char* data, std::size_t size) {
      calls.emplace_back(name, size);
      bytes.append(data, size);
      entered = true;
      while (!release.load()) std::this_thread::yield();
    };
  };
  auto a = std::make_shared<ChunkPipe::Sink>(std::vector<ChunkPipe::Handler>{handler('a')});
  auto b = std::make_shared<ChunkPipe::Sink>(std::vector<ChunkPipe::Handler>{handler('b')});
  ASSERT_TRUE(pipe.Push(a, "0", 1));
  while (!entered.load()) std::this_thread::yield();  // the stage is busy with it
  std::string sent = "0";
  for (const auto& [sink, text] :
       std::vector<std::pair<std::shared_ptr<ChunkPipe::Sink>, std::string>>{
           {a, "12"}, {a, "345"}, {a, "6789"}, {b, "xy"}, {a, "ab"}}) {
    ASSERT_TRUE(pipe.Push(sink, text.data(), text.size()));
    sent += text;
  }
  release = true;
  pipe.Drain(*a);
  pipe.Drain(*b);
  EXPECT_EQ(bytes, sent);
  const std::vector<std::pair<char, std::size_t>> expected{{'a', 1}, {'a', 9}, {'b', 2}, {'a', 2}};
  EXPECT_EQ(calls, expected);
}

TEST(ChunkPipe, AThrowingHandlerLosesOnlyItsOwnSink) {
  ChunkPipe pipe(1024, 1);
  auto broken = std::make_shared<ChunkPipe::Sink>(std::vector<ChunkPipe::Handler>{
      [](const char*, std::size_t) { throw std::runtime_error("disk"); }});
  Seen fine;
  auto good = std::make_shared<ChunkPipe::Sink>(std::vector<ChunkPipe::Handler>{fine.Handler()});
  ASSERT_TRUE(pipe.Push(broken, "ab", 2));
  ASSERT_TRUE(pipe.Push(good, "cd", 2));
  pipe.Drain(*good);
  EXPECT_EQ(fine.bytes, "cd");
  EXPECT_FALSE(ChunkPipe::Drained(*broken));
  // A sink built for another number of stages is refused.
  auto wrong = std::make_shared<ChunkPipe::Sink>(std::vector<ChunkPipe::Handler>{{}, {}});
  EXPECT_FALSE(pipe.Push(wrong, "x", 1));
}

}  // namespace
}  // namespace zarnovel::platform
