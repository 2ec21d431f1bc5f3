// An LD_PRELOAD shim for tests: the process kills itself with SIGKILL at a chosen
// file call, before the call runs, as a power cut or an OOM kill would find it.
// ZV_KILL_AT="remove:3" picks the third call of remove (or unlink, rename, fsync)
// whose path holds ZV_KILL_PATH (every path when unset; fsync, which has no path,
// counts only then). Without ZV_KILL_AT nothing changes.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Point {
  std::string call;
  long nth = 0;
  const char* path = nullptr;
};

const Point& Chosen() {
  static const Point point = [] {
    Point p;
    const char* at = std::getenv("ZV_KILL_AT");
    if (!at) return p;
    const std::string text(at);
    const auto colon = text.find(':');
    if (colon == std::string::npos) return p;
    p.call = text.substr(0, colon);
    p.nth = std::atol(text.c_str() + colon + 1);
    p.path = std::getenv("ZV_KILL_PATH");
    return p;
  }();
  return point;
}

void Count(const char* call, const char* path) {
  static std::atomic<long> seen{0};
  const Point& p = Chosen();
  if (p.nth <= 0 || p.call != call) return;
  if (p.path ? (!path || !std::strstr(path, p.path)) : false) return;
  if (++seen == p.nth) ::kill(::getpid(), SIGKILL);
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int remove(const char* path) {
  static const auto real = Next<int (*)(const char*)>("remove");
  Count("remove", path);
  return real(path);
}

extern "C" int unlink(const char* path) {
  static const auto real = Next<int (*)(const char*)>("unlink");
  Count("unlink", path);
  return real(path);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = Next<int (*)(const char*, const char*)>("rename");
  Count("rename", to);
  return real(from, to);
}

extern "C" int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  Count("fsync", nullptr);
  return real(fd);
}
