#pragma once
// A freshly made key and a small game build, published into a temporary tree.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kit/temp_dir.hpp"
#include "pack/publisher.hpp"
#include "pack/signing_key.hpp"

namespace zarnovel::pack::testing {

// What a command run through the shell did: its exit code (-1 when it did not
// exit normally) and its stdout and stderr together.
struct Ran {
  int code = -1;
  std::string output;
};
// `s` as one word for the shell.
std::string ShellQuote(const std::string& s);
// Runs a shell command line to its end, stdout and stderr to a pipe.
Ran RunShell(const std::string& command);
// Runs zarnovel-pack with `args`.
Ran RunPack(const std::vector<std::string>& args);

class PackFixture {
 public:
  PackFixture();

  // A build folder with code (list.txt naming one metadata module) and two bundles.
  std::filesystem::path MakeBuild(const std::string& name, const std::string& flavour);
  PublishResult PublishVersion(const std::string& version, const std::string& flavour = "a",
                               bool noCode = false);

  std::filesystem::path Gen() const { return tree() / "Android" / "p1"; }
  const std::filesystem::path& tree() const { return tree_; }
  nlohmann::ordered_json Manifest() const;
  // Writes the manifest back and signs it again with the fixture's key.
  void WriteSignedManifest(const nlohmann::ordered_json& manifest) const;

  testkit::TempDir dir{"zv-pack"};
  SigningKey key = SigningKey::Generate();

 private:
  std::filesystem::path tree_ = dir.path() / "tree";
};

}  // namespace zarnovel::pack::testing
