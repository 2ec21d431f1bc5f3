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
#include <string_view>

#include "pack/pack_error.hpp"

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

// Asked between pieces of long work: true when the user asked the work to stop
// (an interrupt). The work then throws Interrupted and cleans up after itself.
using StopCheck = std::function<bool()>;

class Interrupted : public PackError {
 public:
  Interrupted() : PackError("interrupted") {}
};

// SHA-256 and size of a file. Throws PackError.
FileDigest HashFile(const std::filesystem::path& file, const StopCheck& stop = {});

// Copies `from` to `to` through a temporary file beside `to` (synced, then
// renamed over it), hashing the bytes as they pass. Throws PackError; the
// temporary file is gone on every failure, an interruption included.
FileDigest CopyAndHash(const std::filesystem::path& from, const std::filesystem::path& to,
                       const StopCheck& stop = {});

// Removes a file when it goes out of scope, unless kept: the temporary file of
// work that may fail or be interrupted half way.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// Where progress goes. On a terminal it is one line redrawn in place ("\r" and
// erase-line before each state, a line feed after the last); elsewhere (a pipe,
// a file) it is a plain line now and then, so logs stay readable.
struct ProgressOutput {
  std::function<void(std::string_view)> write;
  bool liveLine = false;
  std::chrono::milliseconds quiet{1000};  // work that ends sooner prints nothing
  std::chrono::milliseconds every{1000};  // at most one state per this time
  // Stderr: a live line when it is a terminal.
  static ProgressOutput Stderr();
};

// The state of long work now and then: files and bytes done of the total.
class Progress {
 public:
  Progress(std::string what, std::size_t totalFiles, std::int64_t totalBytes,
           ProgressOutput output = ProgressOutput::Stderr());
  // Thread-safe.
  void Done(std::int64_t bytes);
  void Finish();

 private:
  void Print(bool last);

  ProgressOutput output_;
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
