#include "pack/publisher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "core/package/paket_imza.hpp"
#include "core/package/paket_manifest.hpp"
#include "pack/verifier.hpp"
#include "pack_fixture.hpp"
#include "platform/content/catalog_format.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::pack::testing {
namespace {
namespace fs = std::filesystem;

TEST(Publisher, ManifestIsWhatTheShellReadsAndSignedOverItsExactBytes) {
  PackFixture pack;
  const auto result = pack.PublishVersion("p1-2026.12.1");
  const auto bytes = *platform::ReadFile(pack.Gen() / "manifest.json");
  const auto sig = *platform::ReadFile(pack.Gen() / "manifest.sig");
  std::optional<std::string> kod;
  EXPECT_TRUE(core::PaketImza::VerifyWithKey(pack.key.PublicKeyBase64(), bytes, sig, kod))
      << kod.value_or("");

  std::string hata;
  const auto m = core::PaketManifest::Parse(bytes, hata);
  ASSERT_TRUE(m) << hata;
  EXPECT_EQ(m->schema, 1);
  EXPECT_EQ(m->shellBuild, 1);
  EXPECT_EQ(m->version, "p1-2026.12.1");
  EXPECT_EQ(m->platform, "android");
  EXPECT_TRUE(std::regex_match(*m->createdAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_TRUE(m->HotKodVar("android"));
  EXPECT_FALSE(m->HotKodVar("ios"));
  EXPECT_EQ(m->catalog->path, "content/catalog.json");
  EXPECT_EQ(m->catalog->hash, result.catalogHash);
  EXPECT_TRUE(platform::content::SameHash(*platform::ReadFile(pack.Gen() / "content/catalog.hash"),
                                          result.catalogHash));

  // Every listed file is in the tree with the listed size; code under hot/<version>/.
  std::size_t code = 0;
  for (const auto& f : *m->files) {
    const fs::path file = pack.Gen() / *f.path;
    ASSERT_TRUE(fs::exists(file)) << *f.path;
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(file)), f.size) << *f.path;
    if (f.path->starts_with("hot/")) {
      EXPECT_TRUE(f.path->starts_with("hot/p1-2026.12.1/")) << *f.path;
      ++code;
    }
  }
  EXPECT_EQ(code, 3u);
}

TEST(Publisher, CatalogPointsAtTheBundlesUnderTheDefaultPackageAddress) {
  PackFixture pack;
  pack.PublishVersion("p1-1");
  const auto catalog =
      platform::content::ParseCatalog(*platform::ReadFile(pack.Gen() / "content/catalog.json"));
  EXPECT_EQ(catalog.id, "zarnovel");
  ASSERT_EQ(catalog.bundles.size(), 2u);
  const std::string base = "https://cdn.zarnovel.example/paket/Android/p1/";
  for (const auto& b : catalog.bundles) {
    ASSERT_TRUE(b.location.starts_with(base)) << b.location;
    const fs::path file = pack.Gen() / b.location.substr(base.size());
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(file)), b.size);
    EXPECT_EQ(b.keys, std::vector<std::string>{"icerik"});
    // Named after the content, so a changed bundle never reuses an address.
    EXPECT_NE(file.filename().string().find(b.sha256.substr(0, 16)), std::string::npos);
  }
}

TEST(Publisher, ANewerVersionKeepsTheFilesOfEarlierOnes) {
  PackFixture pack;
  pack.PublishVersion("p1-1", "a");
  const auto oldGame = *platform::ReadFile(pack.Gen() / "hot/p1-1/Zarnovel.Game.dll.bytes");
  const auto oldManifest = pack.Manifest();
  pack.PublishVersion("p1-2", "b");

  EXPECT_EQ(*platform::ReadFile(pack.Gen() / "hot/p1-1/Zarnovel.Game.dll.bytes"), oldGame);
  for (const auto& f : oldManifest["files"]) {
    const std::string path = f["path"];
    if (path == "content/catalog.json") continue;  // the one file that is replaced
    EXPECT_TRUE(fs::exists(pack.Gen() / path)) << path;
  }
  EXPECT_EQ(pack.Manifest()["version"], "p1-2");
  const auto report = VerifyTree(pack.tree(), pack.key.PublicKeyBase64());
  EXPECT_TRUE(report.Ok());
}

TEST(Publisher, APublishedVersionIsNeverChanged) {
  PackFixture pack;
  pack.PublishVersion("p1-1", "a");
  // The same build again is fine (a publish that stopped half way is run again).
  EXPECT_NO_THROW(pack.PublishVersion("p1-1", "a"));
  const auto before = *platform::ReadFile(pack.Gen() / "hot/p1-1/Zarnovel.Game.dll.bytes");
  const auto manifestBefore = *platform::ReadFile(pack.Gen() / "manifest.json");
  EXPECT_THROW(pack.PublishVersion("p1-1", "b"), PackError);
  EXPECT_EQ(*platform::ReadFile(pack.Gen() / "hot/p1-1/Zarnovel.Game.dll.bytes"), before);
  EXPECT_EQ(*platform::ReadFile(pack.Gen() / "manifest.json"), manifestBefore);
}

TEST(Publisher, ContentOnlyPackageCarriesNoCode) {
  PackFixture pack;
  pack.PublishVersion("p1-content", "a", /*noCode=*/true);
  std::string hata;
  const auto m =
      core::PaketManifest::Parse(*platform::ReadFile(pack.Gen() / "manifest.json"), hata);
  ASSERT_TRUE(m) << hata;
  EXPECT_FALSE(m->HotKodVar("android"));
  for (const auto& f : *m->files) EXPECT_FALSE(f.path->starts_with("hot/")) << *f.path;
  EXPECT_FALSE(fs::exists(pack.Gen() / "hot"));
  EXPECT_TRUE(VerifyTree(pack.tree(), pack.key.PublicKeyBase64()).Ok());
}

TEST(Publisher, RefusesWhatTheShellCouldNotUse) {
  struct Case {
    const char* name;
    std::string version;
    std::function<void(const fs::path& build)> change;
  };
  const std::vector<Case> cases = {
      {"other generation", "p2-1", {}},
      {"no text after the generation", "p1-", {}},
      {"blank in the version", "p1-a b", {}},
      {"no code module", "p1-1",
       [](const fs::path& b) { fs::remove(b / "Zarnovel.Game.dll.bytes"); }},
      {"no list.txt", "p1-1", [](const fs::path& b) { fs::remove(b / "list.txt"); }},
      {"list.txt names a missing module", "p1-1",
       [](const fs::path& b) { fs::remove(b / "aot/Zarnovel.Meta.dll.bytes"); }},
      {"file name a URL cannot carry", "p1-1",
       [](const fs::path& b) { testkit::WriteFile(b / "content/a b.bin", "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackFixture pack;
    PublishOptions options;
    options.build = pack.MakeBuild("build", "a");
    if (c.change) c.change(options.build);
    options.version = c.version;
    options.out = pack.tree();
    EXPECT_THROW(Publish(options, pack.key), PackError);
    EXPECT_FALSE(fs::exists(pack.Gen() / "manifest.json"));
  }
}

TEST(Publisher, NoticeIsSignedAndReadable) {
  PackFixture pack;
  NoticeOptions options;
  options.out = pack.tree();
  options.minKabuk = 2;
  options.lockOut = true;
  options.storeUrl = "https://play.example/zarnovel";
  PublishNotice(options, pack.key);
  const auto json = *platform::ReadFile(pack.tree() / "Android/zorunlu.json");
  const auto sig = *platform::ReadFile(pack.tree() / "Android/zorunlu.sig");
  std::optional<std::string> kod;
  EXPECT_TRUE(core::PaketImza::VerifyWithKey(pack.key.PublicKeyBase64(), json, sig, kod));
  std::string hata;
  const auto notice = core::PaketZorunlu::Parse(json, hata);
  ASSERT_TRUE(notice) << hata;
  EXPECT_EQ(notice->minKabuk, 2);
  EXPECT_EQ(notice->storeUrl, "https://play.example/zarnovel");
  EXPECT_EQ(notice->schema, 1);
}

TEST(SigningKeyFiles, PrivateKeyIsOwnerOnlyAndNeverReplaced) {
  testkit::TempDir dir;
  const auto key = SigningKey::Generate();
  key.WriteKeyPair(dir.path());
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "private.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*platform::ReadFile(dir.path() / "public.b64"), key.PublicKeyBase64() + "\n");
  EXPECT_EQ(key.PublicKeyBase64().size(), 44u);
  EXPECT_THROW(SigningKey::Generate().WriteKeyPair(dir.path()), PackError);
  const auto loaded = SigningKey::Load(dir.path() / "private.pem");
  EXPECT_EQ(loaded.PublicKeyBase64(), key.PublicKeyBase64());
}

TEST(SigningKeyFiles, DevelopmentKeyMatchesThePublicKeyBuildsTrust) {
  const fs::path dev = fs::path(ZARNOVEL_SOURCE_DIR) / "keys/dev";
  const auto key = SigningKey::Load(dev / "private.pem");
  std::string expected = *platform::ReadFile(dev / "public.b64");
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) {
    expected.pop_back();
  }
  EXPECT_EQ(key.PublicKeyBase64(), expected);
}

}  // namespace
}  // namespace zarnovel::pack::testing
