#pragma once
// A freshly made key and a small game build, published into a temporary tree.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "kit/temp_dir.hpp"
#include "pack/publisher.hpp"
#include "pack/signing_key.hpp"

namespace zarnovel::pack::testing {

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
