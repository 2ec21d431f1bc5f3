#include "pack_fixture.hpp"

#include "platform/file_util.hpp"

namespace zarnovel::pack::testing {
namespace fs = std::filesystem;

PackFixture::PackFixture() = default;

fs::path PackFixture::MakeBuild(const std::string& name, const std::string& flavour) {
  const fs::path build = dir.path() / name;
  testkit::WriteFile(build / "list.txt", "Zarnovel.Meta\r\n\n");
  testkit::WriteFile(build / "aot" / "Zarnovel.Meta.dll.bytes", "metadata " + flavour);
  testkit::WriteFile(build / "Zarnovel.Game.dll.bytes", "game code " + flavour);
  testkit::WriteFile(build / "content" / "ortak.bin", std::string(4096, 'o') + flavour);
  testkit::WriteFile(build / "content" / "menu.bin", "menu " + flavour);
  return build;
}

PublishResult PackFixture::PublishVersion(const std::string& version, const std::string& flavour,
                                          bool noCode) {
  PublishOptions options;
  options.build = MakeBuild("build-" + version, flavour);
  options.version = version;
  options.out = tree_;
  options.noCode = noCode;
  options.jobs = 2;
  return Publish(options, key);
}

nlohmann::ordered_json PackFixture::Manifest() const {
  return nlohmann::ordered_json::parse(*platform::ReadFile(Gen() / "manifest.json"));
}

void PackFixture::WriteSignedManifest(const nlohmann::ordered_json& manifest) const {
  const std::string json = manifest.dump(2) + "\n";
  platform::WriteFileAtomic(Gen() / "manifest.json", json);
  platform::WriteFileAtomic(Gen() / "manifest.sig", key.SignatureFileText(json));
}

}  // namespace zarnovel::pack::testing
