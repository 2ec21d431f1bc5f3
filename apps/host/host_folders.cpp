/*
 * Refuses folders the host cannot run over. AppFolderProblem only looks, and returns the text to
 * print; DataFolderLock takes an flock on a file in the data folder and throws when it cannot. The
 * lock lives with the open descriptor in fd_, so it lasts as long as the object. The data folder
 * has to exist before the lock is made.
 */
#include "host_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/file_util.hpp"
#include "shell/text.hpp"

namespace zarnovel::host {
namespace fs = std::filesystem;

std::optional<std::string> AppFolderProblem(const fs::path& app) {
  std::error_code ec;
  // The error_code overloads make a missing or unreadable path count as false instead of throwing.
  const bool manifest = fs::is_regular_file(app / "app.json", ec);
  const bool embedded = fs::is_directory(app / "streaming" / "hot", ec);
  const bool sources = fs::exists(app / "CMakeLists.txt", ec);
  // Asked before the manifest, so that a source folder gets the hint about the build whether or
  // not it has an app.json.
  if (sources && !embedded) {
    return app.string() +
           " holds the app's sources; the host runs the app the build assembles "
           "from them (for the sample app: build/sample-app)";
  }
  if (!manifest) {
    return app.string() +
           " holds no installed app (no app.json); give the folder the build "
           "assembles (for the sample app: build/sample-app)";
  }
  return std::nullopt;
}

DataFolderLock::DataFolderLock(const fs::path& data) {
  const fs::path file = data / FileName;
  // Opening a host.lock that already exists can succeed in a folder where no new file can be made,
  // so the folder itself is asked first.
  if (::access(data.c_str(), W_OK) != 0) {
    throw std::runtime_error("cannot write in the data folder " + data.string() + " (" +
                             std::strerror(errno) +
                             "): the host keeps its package store, preferences and sign-in there");
  }
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw std::runtime_error("cannot write in the data folder " + data.string() + " (" +
                             std::strerror(errno) +
                             "): the host keeps its package store, preferences and sign-in there");
  }
  // LOCK_NB makes a lock that is taken fail at once instead of waiting for the other host to end.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const auto holder = platform::ReadFile(file);
    const std::string pid = holder ? text::Trim(*holder) : std::string();
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("another host" + (pid.empty() ? "" : " (process " + pid + ")") +
                             " runs on the data folder " + data.string() +
                             "; one data folder, one host: give this one --data of its own");
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied only once the lock is held, so a refused host leaves the holder's id alone. Without
  // the cut, "123" written over "45678" would leave an old 8 behind the new line.
  if (::ftruncate(fd_, 0) != 0 ||
      ::write(fd_, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
    // Saved before close, which may change errno. The close is done by hand because no destructor
    // runs for an object whose constructor throws.
    const std::string reason = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("cannot write in the data folder " + data.string() + " (" + reason +
                             "): the host keeps its package store, preferences and sign-in there");
  }
}

DataFolderLock::~DataFolderLock() {
  // Closing drops the lock. The file stays, as the lock and not the file marks a running host.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace zarnovel::host
