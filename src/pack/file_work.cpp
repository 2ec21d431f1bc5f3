/*
 * Reads, hashes and copies files in pieces, spreads independent items over threads and reports how
 * far the work has come. Hashing and copying share one read loop that asks the stop check before
 * each piece, and failures leave it as exceptions. ParallelFor carries the first such exception
 * from a worker thread back to its caller. Progress takes counts from several workers at once and
 * prints under a lock.
 */
#include "pack/file_work.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "pack/signing_key.hpp"
#include "platform/digest.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::pack {
namespace fs = std::filesystem;

namespace {

// Also the distance between two stop checks: an interrupt waits for at most one piece of 1 MiB.
constexpr std::size_t kChunk = 1 << 20;

class Fd {
 public:
  // A negative descriptor is accepted, so the result of open can be wrapped first and tested
  // afterwards.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close is seen.
  bool Close() {
    const int fd = fd_;
    // Cleared before closing, so the destructor cannot close the same number again after another
    // thread has been given it.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void Fail(const std::string& what, const fs::path& file) {
  throw PackError(what + " " + file.string() + ": " + std::strerror(errno));
}

// Reads the whole of `in`, handing every piece to `sink`; returns the bytes read.
template <class Sink>
std::int64_t ReadAll(int in, const fs::path& file, const StopCheck& stop, Sink&& sink) {
  // On the heap because a piece is large for a thread's stack, and left uninitialised because only
  // the bytes read are used.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  std::int64_t total = 0;
  for (;;) {
    if (stop && stop()) throw Interrupted();
    const ssize_t n = ::read(in, buffer.get(), kChunk);
    if (n < 0) {
      // Goes back through the stop check, so a signal that broke the read can end the work at
      // once.
      if (errno == EINTR) continue;
      Fail("cannot read", file);
    }
    if (n == 0) return total;
    sink(buffer.get(), static_cast<std::size_t>(n));
    total += n;
  }
}

}  // namespace

unsigned WorkerCount(unsigned requested) {
  if (requested > 0) return requested;
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown. The cap applies to this default
  // alone: 32 cores give 16 workers, but a requested 32 stays 32.
  return cores == 0 ? 2 : std::min(cores, 16u);
}

// Threads draw the next index from a shared counter, so items finish in no fixed order and fn must
// be able to run for different indexes at once.
void ParallelFor(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& fn) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first;
  std::mutex first_mutex;
  auto work = [&] {
    while (!failed.load()) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count) return;
      try {
        fn(i);
      } catch (...) {
        std::lock_guard lock(first_mutex);
        // Items already running when one fails still finish, and what they throw is dropped.
        if (!first) first = std::current_exception();
        failed = true;
      }
    }
  };
  // The calling thread is one of the workers: 4 jobs for 10 items start 3 threads. With no items
  // none is started, and work() returns at its first index.
  const std::size_t threads = std::min<std::size_t>(std::max(1u, jobs), count);
  {
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
  }
  // The block above has joined the workers, so this read needs no lock.
  if (first) std::rethrow_exception(first);
}

FileDigest HashFile(const fs::path& file, const StopCheck& stop) {
  Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) Fail("cannot open", file);
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 digest;
  FileDigest out;
  out.size = ReadAll(in.get(), file, stop,
                     [&](const char* data, std::size_t size) { digest.Update(data, size); });
  out.sha256 = HexLower(digest.Final());
  return out;
}

FileDigest CopyAndHash(const fs::path& from, const fs::path& to, const StopCheck& stop) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) Fail("cannot open", from);
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) throw PackError("cannot create " + to.parent_path().string() + ": " + ec.message());

  // Beside the target, so the rename stays within one file system: "a.bin" is written as
  // ".a.bin.part".
  const fs::path temp = to.parent_path() / ("." + to.filename().string() + ".part");
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) Fail("cannot create", temp);
  TempFileGuard guard(temp);

  // What is hashed is exactly what is written, even if the source changes meanwhile.
  Sha256 digest;
  FileDigest result;
  result.size = ReadAll(in.get(), from, stop, [&](const char* data, std::size_t size) {
    digest.Update(data, size);
    std::size_t done = 0;
    // write may take fewer bytes than offered; the loop goes on from where it ended.
    while (done < size) {
      const ssize_t n = ::write(out.get(), data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail("cannot write", temp);
      done += static_cast<std::size_t>(n);
    }
  });
  result.sha256 = HexLower(digest.Final());
  // Synced before the rename, so that the final name does not come to stand for data that has not
  // reached the disk.
  if (::fsync(out.get()) != 0) Fail("cannot sync", temp);
  if (!out.Close()) Fail("cannot close", temp);
  if (::rename(temp.c_str(), to.c_str()) != 0) Fail("cannot rename to", to);
  // Until the rename has succeeded, each exit by exception leaves the guard to remove the
  // temporary file.
  guard.Keep();
  return result;
}

TempFileGuard::~TempFileGuard() {
  // The destructor may run while an exception is on its way, so a failed removal must not throw.
  std::error_code ignored;
  if (!keep_) fs::remove(path_, ignored);
}

ProgressOutput ProgressOutput::Stderr() {
  ProgressOutput out;
  out.write = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  out.liveLine = ::isatty(STDERR_FILENO) != 0;
  // A line redrawn in place may change often; plain lines stay few.
  if (out.liveLine) out.every = std::chrono::milliseconds(200);
  return out;
}

Progress::Progress(std::string what, std::size_t totalFiles, std::int64_t totalBytes,
                   ProgressOutput output)
    : output_(std::move(output)),
      what_(std::move(what)),
      total_files_(totalFiles),
      total_bytes_(totalBytes),
      start_(std::chrono::steady_clock::now()),
      last_print_(start_) {}

void Progress::Done(std::int64_t bytes) {
  files_.fetch_add(1);
  bytes_.fetch_add(bytes);
  const auto now = std::chrono::steady_clock::now();
  // A worker that finds another one printing moves on instead of waiting; its counts are already
  // added and show in a later state.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  // The first state waits only for the quiet time; the interval counts from the second one on.
  if (now - start_ < output_.quiet || (printed_ && now - last_print_ < output_.every)) return;
  last_print_ = now;
  Print(false);
}

void Progress::Finish() {
  std::lock_guard lock(mutex_);
  // Work that stayed silent ends silently too.
  if (printed_) Print(true);
}

// The caller holds mutex_, which guards printed_ and keeps output lines from mixing.
void Progress::Print(bool last) {
  printed_ = true;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char line[256];
  std::snprintf(line, sizeof line, "%s: %zu/%zu files, %s of %s, %.1f s%s", what_.c_str(),
                files_.load(), total_files_, SizeText(bytes_.load()).c_str(),
                SizeText(total_bytes_).c_str(), seconds, last ? " (done)" : "");
  if (!output_.write) return;
  if (output_.liveLine) {
    // Back to the start of the line and erase it, so a shorter state leaves no tail.
    output_.write(std::string("\r\033[2K") + line + (last ? "\n" : ""));
  } else {
    output_.write(std::string(line) + "\n");
  }
}

std::string SizeText(std::int64_t bytes) {
  char buffer[48];
  // Units change at powers of 1024: 1023 gives "1023 B" and 1536 gives "1.5 KiB".
  if (bytes < 1024) {
    std::snprintf(buffer, sizeof buffer, "%lld B", static_cast<long long>(bytes));
  } else if (bytes < (1 << 20)) {
    std::snprintf(buffer, sizeof buffer, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  } else if (bytes < (1LL << 30)) {
    std::snprintf(buffer, sizeof buffer, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f GiB", static_cast<double>(bytes) / 1073741824.0);
  }
  return buffer;
}

}  // namespace zarnovel::pack
