// An LD_PRELOAD shim for tests: the process kills itself with SIGKILL at one
// chosen file call, as a phone's battery or the system's task killer would.
//
// The calls counted are those on the files whose path contains ZV_KILL_PATH:
// open, then write, fsync, fdatasync and close of the descriptor that open
// gave, and rename of such a path. The kill comes at the ZV_KILL_AT-th counted
// call (from 1), before it runs, or after it returned when ZV_KILL_AFTER is 1.
// ZV_KILL_AT="rename:2" counts calls of that one name only, remove and unlink
// of such a path among them.
// A test walks ZV_KILL_AT from 1 up until a run ends without a kill: then every
// point has been tried.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Settings {
  const char* path = std::getenv("ZV_KILL_PATH");
  char call[16] = {};  // only calls of this name count; "" for every call
  long at = 0;
  bool after = std::getenv("ZV_KILL_AFTER") && std::strcmp(std::getenv("ZV_KILL_AFTER"), "1") == 0;

  Settings() {
    const char* text = std::getenv("ZV_KILL_AT");
    if (!text) return;
    if (const char* colon = std::strchr(text, ':')) {
      const auto length = static_cast<std::size_t>(colon - text);
      if (length < sizeof call) std::memcpy(call, text, length);
      text = colon + 1;
    }
    at = std::atol(text);
  }
};

const Settings& Get() {
  static const Settings settings;
  return settings;
}

constexpr int kMaxFd = 4096;
std::atomic<bool> g_watched[kMaxFd];
std::atomic<long> g_calls{0};

bool Watched(const char* path) {
  const char* part = Get().path;
  return part && *part && path && std::strstr(path, part);
}

bool WatchedFd(int fd) {
  return fd >= 0 && fd < kMaxFd && g_watched[fd].load();
}

void Die() {
  ::kill(::getpid(), SIGKILL);
}

// Counts one call of the watched file; kills when it is the chosen one and the
// moment (before or after) is `after`.
class Point {
 public:
  Point(const char* call, bool watched)
      : chosen_(watched && (!*Get().call || std::strcmp(Get().call, call) == 0) &&
                ++g_calls == Get().at) {
    if (chosen_ && !Get().after) Die();
  }
  ~Point() {
    if (chosen_ && Get().after) Die();
  }
  Point(const Point&) = delete;
  Point& operator=(const Point&) = delete;

 private:
  bool chosen_;
};

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

int Opened(int fd, bool watched) {
  if (fd >= 0 && fd < kMaxFd) g_watched[fd] = watched;
  return fd;
}

// An open of `path` through `call`, counted when it is the watched file.
template <class Call>
int Open(const char* path, Call call) {
  const bool watched = Watched(path);
  Point point("open", watched);
  return Opened(call(), watched);
}

}  // namespace

// The mode argument is there only with O_CREAT or O_TMPFILE.
#define ZV_MODE_ARG(flags, mode)                                                      \
  va_list args;                                                                       \
  va_start(args, flags);                                                              \
  const mode_t mode =                                                                 \
      ((flags) & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0; \
  va_end(args)

extern "C" int open(const char* path, int flags, ...) {
  static const auto real = Next<int (*)(const char*, int, ...)>("open");
  ZV_MODE_ARG(flags, mode);
  return Open(path, [&] { return real(path, flags, mode); });
}

extern "C" int open64(const char* path, int flags, ...) {
  static const auto real = Next<int (*)(const char*, int, ...)>("open64");
  ZV_MODE_ARG(flags, mode);
  return Open(path, [&] { return real(path, flags, mode); });
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  static const auto real = Next<int (*)(int, const char*, int, ...)>("openat");
  ZV_MODE_ARG(flags, mode);
  return Open(path, [&] { return real(dir, path, flags, mode); });
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  Point point("write", WatchedFd(fd));
  return real(fd, data, size);
}

extern "C" int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  Point point("fsync", WatchedFd(fd));
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = Next<int (*)(int)>("fdatasync");
  Point point("fdatasync", WatchedFd(fd));
  return real(fd);
}

extern "C" int close(int fd) {
  static const auto real = Next<int (*)(int)>("close");
  const bool watched = WatchedFd(fd);
  if (watched) g_watched[fd] = false;
  Point point("close", watched);
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = Next<int (*)(const char*, const char*)>("rename");
  Point point("rename", Watched(from) || Watched(to));
  return real(from, to);
}

extern "C" int remove(const char* path) {
  static const auto real = Next<int (*)(const char*)>("remove");
  Point point("remove", *Get().call && Watched(path));
  return real(path);
}

extern "C" int unlink(const char* path) {
  static const auto real = Next<int (*)(const char*)>("unlink");
  Point point("unlink", *Get().call && Watched(path));
  return real(path);
}
