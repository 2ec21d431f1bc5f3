#pragma once
// A small file system for tests that must see a full disk. The calling process
// gets a mount namespace of its own and a size-limited tmpfs mounted at `at`;
// the mount exists for this process only and disappears with it, so nothing is
// ever left mounted on the machine. Call it first thing in a child test
// (kit/child_test.hpp), before any thread starts.
//
// Returns false with `why` where the system allows no private mount namespace
// (no root and no unprivileged user namespaces); the caller then skips.

#include <cstddef>
#include <filesystem>
#include <string>

namespace zarnovel::testkit {

bool MountSmallDisk(const std::filesystem::path& at, std::size_t bytes, std::string& why);

// Makes the small disk mounted at `at` read-only (for every user, root included).
bool RemountReadOnly(const std::filesystem::path& at, std::string& why);

// The exit code a child uses to say the small disk could not be mounted.
inline constexpr int kNoSmallDisk = 77;

}  // namespace zarnovel::testkit
