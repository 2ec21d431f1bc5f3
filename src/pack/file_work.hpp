#pragma once
// The heavy part of publishing and verifying: reading, hashing and copying many
// files. Files are independent, so they are spread over worker threads; one
// file is read once, hashed while it is copied.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace zarnovel::pack {

struct FileDigest {
  std::string sha256;  // 64 lower-case hex digits
  std::int64_t size = 0;
};

// Worker threads to use: `requested` when above 0, else the machine's cores (at most 16).
unsigned WorkerCount(unsigned requested);

// Runs fn(0) .. fn(count - 1) on up to `jobs` threads. The first exception
// thrown stops the hand-out of further items and is rethrown after all joined.
void ParallelFor(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& fn);

// SHA-256 and size of a file. Throws PackError.
FileDigest HashFile(const std::filesystem::path& file);

// Copies `from` to `to` through a temporary file beside `to` (synced, then
// renamed over it), hashing the bytes as they pass. Throws PackError.
FileDigest CopyAndHash(const std::filesystem::path& from, const std::filesystem::path& to);

// A line on stderr now and then while long work runs: nothing for work that
// ends within the first second, then at most one line a second, and a last one.
class Progress {
 public:
  Progress(std::string what, std::size_t totalFiles, std::int64_t totalBytes);
  // Thread-safe.
  void Done(std::int64_t bytes);
  void Finish();

 private:
  void Print(bool last);

  std::string what_;
  std::size_t total_files_;
  std::int64_t total_bytes_;
  std::atomic<std::size_t> files_{0};
  std::atomic<std::int64_t> bytes_{0};
  std::mutex mutex_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_print_;
  bool printed_ = false;
};

// "12.5 MiB", "900 B": sizes for people.
std::string SizeText(std::int64_t bytes);

}  // namespace zarnovel::pack
