/*
 * Gives the calling process its own mount namespace and mounts a size-limited tmpfs in it.
 * MountSmallDisk tries a plain unshare first and falls back to a user namespace that maps the
 * caller to root. RemountReadOnly changes the mount MountSmallDisk made, so it must come later, in
 * the same namespace. On failure `why` gets the failing step and the errno text.
 */
#include "kit/small_disk.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zarnovel::testkit {
namespace {

bool WriteProc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

bool MountSmallDisk(const std::filesystem::path& at, std::size_t bytes, std::string& why) {
  if (::unshare(CLONE_NEWNS) != 0) {
    // Without root: a user namespace in which this process is root.
    const uid_t uid = ::getuid();
    // Both ids are read before the second unshare, because a user namespace without maps would
    // report the overflow id instead.
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      why = Errno("no private mount namespace (unshare)");
      return false;
    }
    // The kernel accepts an unprivileged gid_map write only once setgroups is denied.
    WriteProc("/proc/self/setgroups", "deny");
    if (!WriteProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      why = Errno("user namespace id maps");
      return false;
    }
  }
  // Mounts below must not propagate back to the machine's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = Errno("making the mounts private");
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(at, ec);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why = Errno("mounting a tmpfs at " + at.string());
    return false;
  }
  return true;
}

bool RemountReadOnly(const std::filesystem::path& at, std::string& why) {
  // A remount sets the flags anew, so nosuid and nodev are repeated.
  if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
              nullptr) != 0) {
    why = Errno("remounting " + at.string() + " read-only");
    return false;
  }
  return true;
}

}  // namespace zarnovel::testkit
