#pragma once
// Checks a published tree the way the shell will treat it: the notice and the
// manifest against the given public key over their exact bytes, the manifest's
// format and fields, every listed file (safe path, present, size, SHA-256), the
// code files the loader needs, the catalog against the hash the manifest names,
// and every bundle the catalog points into the tree. It reports every fault it
// finds, file by file, rather than stopping at the first.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zarnovel::pack {

struct Finding {
  std::string file;  // relative to the tree, "/"-separated
  std::string problem;
};

struct VerifyReport {
  std::vector<Finding> findings;
  std::vector<std::string> notes;  // what was found and checked, for people
  std::size_t filesChecked = 0;
  std::int64_t bytesChecked = 0;
  bool Ok() const { return findings.empty(); }
};

// Throws PackError when the key text is not a 32-byte key in Base64.
VerifyReport VerifyTree(const std::filesystem::path& tree, std::string_view publicKeyBase64,
                        unsigned jobs = 0);

}  // namespace zarnovel::pack
