/*
 * Replaces files by way of a synced temporary one, and reads whole files back. WriteFileAtomic
 * runs its steps in a fixed order, each only if the one before succeeded, and a failure up to the
 * rename removes the temporary file.
 */
#include "platform/file_util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zarnovel::platform {
namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd >= 0) ::close(fd);
}

bool SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool WriteFileAtomic(const std::filesystem::path& file, std::string_view data, unsigned mode) {
  std::error_code ec;
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  std::filesystem::create_directories(folder, ec);
  auto temp = file;
  temp += ".tmp";
  const int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  // A leftover temporary file keeps its old mode through O_TRUNC: set it first.
  bool ok = mode == 0644 || ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  ok = ok && WriteAll(fd, data) && ::fsync(fd) == 0;
  // The close comes first in the expression so that it runs even after a failed write.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  // A false from here comes after the rename: the new content is already in place.
  return SyncFolder(folder);
}

std::optional<std::string> ReadFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  // An empty file sets failbit on `out`, not on `in`, so it yields an empty string rather than
  // nullopt.
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

}  // namespace zarnovel::platform
