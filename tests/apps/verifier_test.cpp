/*
 * Publishes a small signed package tree, damages it in one way at a time, and checks that
 * VerifyTree names the damage and the file it is in. The whole tree has to pass first, otherwise
 * the table of faults would prove nothing. Rows that change the manifest either sign it again, so
 * that a check behind the signature can speak, or leave the old signature, so that the signature
 * itself fails. A bad key ends in a PackError, while faults of the tree come back as findings in
 * the report.
 */
#include "pack/verifier.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "pack_fixture.hpp"
#include "platform/file_util.hpp"

namespace zarnovel::pack::testing {
namespace {
namespace fs = std::filesystem;

// One finding per line, streamed into failed expectations so that the log shows what the verifier
// did say.
std::string Describe(const VerifyReport& report) {
  std::string out;
  for (const auto& f : report.findings) out += f.file + ": " + f.problem + "\n";
  return out;
}

std::string Code(const std::string& name) {
  return "hot/p1-1.0/" + name;
}

class VerifierTest : public ::testing::Test {
 protected:
  void SetUp() override { pack.PublishVersion("p1-1.0"); }
  VerifyReport Verify() { return VerifyTree(pack.tree(), pack.key.PublicKeyBase64(), 2); }

  PackFixture pack;
};

TEST_F(VerifierTest, FreshlyPublishedTreeHasNoFaults) {
  const auto report = Verify();
  EXPECT_TRUE(report.Ok()) << Describe(report);
  // Three code files, the catalog and two bundles, each hashed once.
  EXPECT_EQ(report.filesChecked, 6u);
}

// One row of the fault table. The texts are matched as substrings, so a row may give just the
// stable part of a file name or message.
struct Breakage {
  const char* name;
  std::function<void(PackFixture&)> breakIt;
  const char* file;     // the finding names this file (relative to the generation folder)
  const char* problem;  // and says this
};

TEST(VerifierFaults, FindsEveryFaultOfABrokenTree) {
  const std::vector<Breakage> cases = {
      {"missing file",
       [](PackFixture& p) { fs::remove(p.Gen() / Code("aot/Zarnovel.Meta.dll.bytes")); },
       "hot/p1-1.0/aot/Zarnovel.Meta.dll.bytes", "missing"},
      {"wrong size",
       [](PackFixture& p) {
         // This text is longer than the published one, so the size already gives it away.
         platform::WriteFileAtomic(p.Gen() / Code("Zarnovel.Game.dll.bytes"), "game code a plus");
       },
       "hot/p1-1.0/Zarnovel.Game.dll.bytes", "wrong size"},
      {"wrong hash, same size",
       [](PackFixture& p) {
         // Same length as the published text with another last letter: the size check passes and
         // the hash has to find it.
         platform::WriteFileAtomic(p.Gen() / Code("Zarnovel.Game.dll.bytes"), "game code b");
       },
       "hot/p1-1.0/Zarnovel.Game.dll.bytes", "wrong SHA-256"},
      {"unsafe path",
       [](PackFixture& p) {
         auto m = p.Manifest();
         // The path starts with the version's own folder, but the two ".." climb out of it again,
         // so a test of the prefix alone would accept it. The manifest is signed again to keep the
         // signature from being the fault.
         m["files"][0]["path"] = "hot/p1-1.0/../../escape.bin";
         p.WriteSignedManifest(m);
       },
       "hot/p1-1.0/../../escape.bin", "unsafe path"},
      {"stale catalog hash file",
       [](PackFixture& p) {
         // 64 letters 'a' have the form of a SHA-256 in hex, so the value is wrong and not the
         // format.
         platform::WriteFileAtomic(p.Gen() / "content/catalog.hash", std::string(64, 'a') + "\n");
       },
       "content/catalog.hash", "stale catalog hash"},
      {"catalog changed after the manifest",
       [](PackFixture& p) {
         auto catalog = *platform::ReadFile(p.Gen() / "content/catalog.json");
         // One space before the last two bytes makes the file one byte longer than the manifest
         // says.
         catalog.insert(catalog.size() - 2, " ");
         platform::WriteFileAtomic(p.Gen() / "content/catalog.json", catalog);
       },
       "content/catalog.json", "changed after the manifest"},
      {"signature of other bytes (line ends changed)",
       [](PackFixture& p) {
         std::string json = *platform::ReadFile(p.Gen() / "manifest.json"), crlf;
         // The JSON still means the same after "\n" becomes "\r\n", but the signature covers the
         // bytes and not the meaning.
         for (char c : json) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         platform::WriteFileAtomic(p.Gen() / "manifest.json", crlf);
       },
       "manifest.json", "signature refused (matematik)"},
      {"manifest edited after signing",
       [](PackFixture& p) {
         auto m = p.Manifest();
         m["minApk"] = 99;
         // Written without signing, so manifest.sig still belongs to the earlier bytes.
         platform::WriteFileAtomic(p.Gen() / "manifest.json", m.dump(2) + "\n");
       },
       "manifest.json", "signature refused"},
      {"signed by another key",
       [](PackFixture& p) {
         const auto other = SigningKey::Generate();
         const auto json = *platform::ReadFile(p.Gen() / "manifest.json");
         // The signature fits these very bytes but comes from a key other than the one given to
         // VerifyTree.
         platform::WriteFileAtomic(p.Gen() / "manifest.sig", other.SignatureFileText(json));
       },
       "manifest.json", "signature refused"},
      {"signature file missing", [](PackFixture& p) { fs::remove(p.Gen() / "manifest.sig"); },
       "manifest.sig", "missing"},
      {"code file listed outside its version",
       [](PackFixture& p) {
         auto m = p.Manifest();
         // The entry points to p1-0.9 while the tree publishes p1-1.0, so the version's own file
         // counts as not listed.
         m["files"][0]["path"] = "hot/p1-0.9/Zarnovel.Game.dll.bytes";
         p.WriteSignedManifest(m);
       },
       "manifest.json", "Zarnovel.Game.dll.bytes is not listed"},
      {"list.txt names an unlisted metadata file",
       [](PackFixture& p) {
         auto m = p.Manifest();
         auto& files = m["files"];
         for (auto it = files.begin(); it != files.end(); ++it) {
           if ((*it)["path"] == "hot/p1-1.0/aot/Zarnovel.Meta.dll.bytes") {
             files.erase(it);
             // Erasing invalidates the iterator, so the loop has to stop here.
             break;
           }
         }
         p.WriteSignedManifest(m);
       },
       "hot/p1-1.0/list.txt", "names Zarnovel.Meta"},
      {"bundle in the catalog missing",
       [](PackFixture& p) {
         for (const auto& e : fs::directory_iterator(p.Gen() / "content")) {
           // The file name goes on after "menu-", so the bundle is found by its prefix and the
           // expected file below holds just that prefix.
           if (e.path().filename().string().starts_with("menu-")) fs::remove(e.path());
         }
       },
       "content/menu-", "missing"},
      {"platform of another folder",
       [](PackFixture& p) {
         auto m = p.Manifest();
         // Signed again, so the one thing wrong is that the manifest and its folder disagree.
         m["platform"] = "ios";
         p.WriteSignedManifest(m);
       },
       "manifest.json", "does not match the folder"},
      {"manifest without files",
       [](PackFixture& p) {
         auto m = p.Manifest();
         m["files"] = nlohmann::ordered_json::array();
         p.WriteSignedManifest(m);
       },
       "manifest.json", "manifest'te files yok"},
      {"unsigned notice",
       [](PackFixture& p) {
         // The notice lies outside the generation folder, so this row leaves the file empty and is
         // matched by its message alone.
         platform::WriteFileAtomic(p.tree() / "Android/zorunlu.json", R"({"minKabuk":2})");
       },
       "", "the shell ignores the notice"},
      // What an interrupted publish or a hand could leave; no device asks for it.
      {"temporary file of a copy",
       [](PackFixture& p) {
         testkit::WriteFile(p.Gen() / "hot/p1-1.0/.Zarnovel.Game.dll.bytes.part", "half");
       },
       "hot/p1-1.0/.Zarnovel.Game.dll.bytes.part", "stray: a temporary file"},
      {"temporary bundle",
       [](PackFixture& p) { testkit::WriteFile(p.Gen() / "content/.incoming-77-0", "x"); },
       "content/.incoming-77-0", "stray: a temporary file"},
      {"file no device asks for",
       [](PackFixture& p) { testkit::WriteFile(p.Gen() / "content/notes.txt", "x"); },
       "content/notes.txt", "stray: no device asks for it"},
      {"file beside the platform folders",
       [](PackFixture& p) { testkit::WriteFile(p.tree() / "index.html", "x"); }, "",
       "stray: not part of a package tree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each row keeps one fault from showing up in the next row's report.
    PackFixture broken;
    broken.PublishVersion("p1-1.0");
    c.breakIt(broken);
    const auto report = VerifyTree(broken.tree(), broken.key.PublicKeyBase64(), 2);
    // This assertion is fatal: a row with no finding at all ends the test, and the rows after it
    // do not run.
    ASSERT_FALSE(report.Ok());
    bool found = false;
    for (const auto& f : report.findings) {
      // "content/menu-" is looked for as "p1/content/menu-" anywhere in the finding's file. An
      // empty file matches every finding.
      const bool fileMatches = std::string(c.file).empty()
                                   ? true
                                   : f.file.find(std::string("p1/") + c.file) != std::string::npos;
      // File and message must match in the same finding. Further findings are allowed, since one
      // fault can cause several.
      if (fileMatches && f.problem.find(c.problem) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << Describe(report);
  }
}

TEST(VerifierKey, RefusesAKeyThatIsNotThirtyTwoBytesOfBase64) {
  PackFixture pack;
  pack.PublishVersion("p1-1.0");
  // "not a key" contains spaces, which are not Base64. "AAAA" below is valid Base64 but decodes to
  // 3 bytes instead of 32.
  EXPECT_THROW(VerifyTree(pack.tree(), "not a key"), PackError);
  EXPECT_THROW(VerifyTree(pack.tree(), "AAAA"), PackError);
}

TEST(VerifierTree, AFolderWithoutPlatformsIsNotATree) {
  PackFixture pack;
  // Nothing is published here, so the folder is made by hand and stays empty. A check that found
  // nothing to look at must not count as a pass.
  fs::create_directories(pack.tree());
  const auto report = VerifyTree(pack.tree(), pack.key.PublicKeyBase64());
  EXPECT_FALSE(report.Ok());
}

}  // namespace
}  // namespace zarnovel::pack::testing
