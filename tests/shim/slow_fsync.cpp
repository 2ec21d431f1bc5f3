// An LD_PRELOAD shim for tests: fsync and fdatasync take ZV_SLOW_FSYNC_MS
// milliseconds longer (default 300), as they do under a heavy concurrent
// writer, so a test can see which thread waits for the disk.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

void Delay() {
  const char* text = std::getenv("ZV_SLOW_FSYNC_MS");
  const long ms = text ? std::atol(text) : 300;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

template <class F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  Delay();
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = Next<int (*)(int)>("fdatasync");
  Delay();
  return real(fd);
}
