#pragma once
// File helpers shared by the platform and the shell.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarnovel::platform {

// Owns one file descriptor and closes it on every path.
struct UniqueFd {
  int fd = -1;
  explicit UniqueFd(int f) : fd(f) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
};

// Writes `data` to a temporary file beside `file`, syncs it, renames it over
// `file` and syncs the folder. Creates the folder when missing. False on failure.
// A `mode` other than the default is set on the temporary file before anything is
// written to it (0600 for files only the owner may read), whatever the umask.
bool WriteFileAtomic(const std::filesystem::path& file, std::string_view data,
                     unsigned mode = 0644);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::filesystem::path& file);

// Syncs a folder's entry list (after a rename or a create in it).
bool SyncFolder(const std::filesystem::path& folder);

}  // namespace zarnovel::platform
