/*
 * Writes a small game build to disk, publishes it in process with the fixture's own key, and runs
 * the command-line tool through a shell. MakeBuild lays out the input, PublishVersion hands it to
 * Publish, and Manifest and WriteSignedManifest read and rewrite what came out. Input and output
 * lie side by side in one temporary folder, so a version must be published before its manifest is
 * read.
 */
#include "pack_fixture.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <memory>

#include "platform/file_util.hpp"

namespace zarnovel::pack::testing {
namespace fs = std::filesystem;

// A quote inside the text closes the word, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

Ran RunShell(const std::string& command) {
  Ran ran;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  if (!pipe) return ran;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
    ran.output.append(buffer, n);
  // Released first, so that the deleter does not close the pipe a second time; the status is
  // needed here.
  const int status = ::pclose(pipe.release());
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

Ran RunPack(const std::vector<std::string>& args) {
  std::string command = ShellQuote(std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-pack");
  for (const auto& a : args) command += " " + ShellQuote(a);
  return RunShell(command);
}

PackFixture::PackFixture() = default;

fs::path PackFixture::MakeBuild(const std::string& name, const std::string& flavour) {
  const fs::path build = dir.path() / name;
  // The CRLF ending and the empty line make the reader of the list cope with both.
  testkit::WriteFile(build / "list.txt", "Zarnovel.Meta\r\n\n");
  testkit::WriteFile(build / "aot" / "Zarnovel.Meta.dll.bytes", "metadata " + flavour);
  testkit::WriteFile(build / "Zarnovel.Game.dll.bytes", "game code " + flavour);
  // Flavours "a" and "b" both give 4097 bytes, so only the content tells them apart.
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
  // Signs the same string that was written, final newline included.
  platform::WriteFileAtomic(Gen() / "manifest.sig", key.SignatureFileText(json));
}

}  // namespace zarnovel::pack::testing
