#pragma once
// The two folders a host runs over, checked before anything reads them: the
// installed app (as the build assembles it, not its sources) and the data
// folder, which one host at a time owns: its package store, preferences and
// signed-in user would otherwise change under it.

#include <filesystem>
#include <optional>
#include <string>

namespace zarnovel::host {

// Why `app` is no installed app folder, or nothing when it is one.
std::optional<std::string> AppFolderProblem(const std::filesystem::path& app);

// Holds <data>/host.lock (flock) for the host's whole run, with the holder's
// process id in it; the system drops it with the process, however it ends.
class DataFolderLock {
 public:
  // Throws std::runtime_error with the one line to print: another host runs
  // on the folder, or the folder cannot be written.
  explicit DataFolderLock(const std::filesystem::path& data);
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  static constexpr const char* FileName = "host.lock";

 private:
  int fd_ = -1;
};

}  // namespace zarnovel::host
