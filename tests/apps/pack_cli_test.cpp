// The tool as its users run it: exit codes, output, and where the private key may go.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>

#include "core/package/paket_imza.hpp"
#include "kit/child_process.hpp"
#include "kit/temp_dir.hpp"
#include "local_room_pair.hpp"
#include "pack/tree_layout.hpp"
#include "pack_fixture.hpp"
#include "platform/digest.hpp"
#include "platform/file_util.hpp"
#include "platform/sim/room_token.hpp"
#include "platform/base64.hpp"

namespace {
namespace fs = std::filesystem;
using zarnovel::testkit::TempDir;
using zarnovel::testkit::WriteFile;

using zarnovel::pack::testing::Ran;
using zarnovel::pack::testing::RunShell;

std::string Quote(const std::string& s) {
  return zarnovel::pack::testing::ShellQuote(s);
}

Ran Tool(const std::vector<std::string>& args) {
  return zarnovel::pack::testing::RunPack(args);
}

// The raw 32-byte private seed of a PEM key file, in the forms it could leak in.
std::vector<std::string> SecretForms(const fs::path& pem) {
  const auto text = *zarnovel::platform::ReadFile(pem);
  std::unique_ptr<BIO, int (*)(BIO*)> bio(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::string seed(32, '\0');
  std::size_t size = seed.size();
  EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()), &size);
  std::vector<std::string> forms = {seed, zarnovel::Base64Encode(seed),
                                    zarnovel::HexLower(std::span<const std::uint8_t>(
                                        reinterpret_cast<const std::uint8_t*>(seed.data()), 32))};
  // Each line of the PEM body.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    if (!line.empty() && !line.starts_with("-----")) forms.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return forms;
}

void MakeBuild(const fs::path& build) {
  WriteFile(build / "list.txt", "");
  WriteFile(build / "Zarnovel.Game.dll.bytes", "code");
  WriteFile(build / "content/ortak.bin", "content");
}

TEST(PackCli, KeygenPublishVerifyRoundTrip) {
  TempDir dir;
  const auto keygen = Tool({"keygen", "--out", (dir / "keys").string()});
  ASSERT_EQ(keygen.code, 0) << keygen.output;
  const std::string pub = *zarnovel::platform::ReadFile(dir / "keys/public.b64");
  EXPECT_NE(keygen.output.find(pub.substr(0, 44)), std::string::npos);

  MakeBuild(dir / "build");
  const auto publish = Tool({"publish", "--key", (dir / "keys/private.pem").string(), "--build",
                             (dir / "build").string(), "--version", "p1-7", "--out",
                             (dir / "tree").string(), "--min-apk", "3"});
  ASSERT_EQ(publish.code, 0) << publish.output;
  EXPECT_NE(publish.output.find("  2 code files, 1 bundle, "), std::string::npos) << publish.output;
  const auto notice = Tool({"notice", "--key", (dir / "keys/private.pem").string(), "--min-kabuk",
                            "1", "--out", (dir / "tree").string()});
  ASSERT_EQ(notice.code, 0) << notice.output;

  const auto verify = Tool({"verify", "--pubkey", pub.substr(0, 44), (dir / "tree").string()});
  EXPECT_EQ(verify.code, 0) << verify.output;
  EXPECT_NE(verify.output.find("minKabuk 1"), std::string::npos) << verify.output;
  EXPECT_NE(verify.output.find("content/catalog.json: 1 bundle\n"), std::string::npos)
      << verify.output;
  // It says which key it checked against, and whether that is the development key.
  EXPECT_NE(verify.output.find("  key " + pub.substr(0, 44) + "\n"), std::string::npos)
      << verify.output;

  // Another key's view of the same tree: refused, non-zero.
  const auto dev =
      *zarnovel::platform::ReadFile(fs::path(ZARNOVEL_SOURCE_DIR) / "keys/dev/public.b64");
  const auto refused = Tool({"verify", "--pubkey", dev.substr(0, 44), (dir / "tree").string()});
  EXPECT_EQ(refused.code, 1) << refused.output;
  EXPECT_NE(refused.output.find("FAULT Android/p1/manifest.json"), std::string::npos);
  EXPECT_NE(refused.output.find("  key " + dev.substr(0, 44) +
                                " (the development key: its private half is in keys/dev/)"),
            std::string::npos)
      << refused.output;
}

TEST(PackCli, PrivateKeyNeverAppearsInOutputTreeOrErrors) {
  TempDir dir;
  std::string all;
  auto run = [&](std::vector<std::string> args) {
    const auto r = Tool(args);
    all += r.output;
    return r;
  };
  ASSERT_EQ(run({"keygen", "--out", (dir / "keys").string()}).code, 0);
  const std::string key = (dir / "keys/private.pem").string();
  MakeBuild(dir / "build");
  ASSERT_EQ(run({"publish", "--key", key, "--build", (dir / "build").string(), "--version", "p1-1",
                 "--out", (dir / "tree").string()})
                .code,
            0);
  ASSERT_EQ(run({"notice", "--key", key, "--min-kabuk", "2", "--lock-out", "--out",
                 (dir / "tree").string()})
                .code,
            0);
  // Failures that hold the key in memory.
  EXPECT_EQ(run({"publish", "--key", key, "--build", (dir / "build").string(), "--version",
                 "p9-bad", "--out", (dir / "tree").string()})
                .code,
            1);
  EXPECT_EQ(run({"keygen", "--out", (dir / "keys").string()}).code, 1);
  // A key file that is not a key: the message names the file, not its content.
  WriteFile(dir / "broken.pem", "-----BEGIN PRIVATE KEY-----\nTOPSECRETTOPSECRET\n");
  EXPECT_EQ(run({"publish", "--key", (dir / "broken.pem").string(), "--build",
                 (dir / "build").string(), "--version", "p1-2", "--out", (dir / "tree").string()})
                .code,
            1);
  EXPECT_EQ(all.find("TOPSECRET"), std::string::npos) << all;

  const auto secrets = SecretForms(key);
  for (const auto& secret : secrets) EXPECT_EQ(all.find(secret), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(dir / "tree")) {
    if (!entry.is_regular_file()) continue;
    const auto content = *zarnovel::platform::ReadFile(entry.path());
    for (const auto& secret : secrets) {
      EXPECT_EQ(content.find(secret), std::string::npos) << entry.path();
    }
  }
}

TEST(PackCli, ExitCodes) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const std::vector<Case> cases = {
      {{}, 2},
      {{"publish"}, 2},
      {{"frobnicate"}, 2},
      {{"verify", "--pubkey", "short", (dir / "nothing").string()}, 1},
      {{"answer", "--secret", "gizli", "--challenge", "1234", "--install-id",
        "0123456789abcdef0123456789abcdef"},
       0},
      {{"--help"}, 0},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const auto r = Tool(c.args);
    EXPECT_EQ(r.code, c.code) << r.output;
  }
  EXPECT_EQ(Tool({"answer", "--secret", "gizli", "--challenge", "1234", "--install-id",
                  "0123456789abcdef0123456789abcdef"})
                .output,
            "46225XOM\n");
}

TEST(PackCli, PushSaysWhatIsWrongAndExitsOne) {
  TempDir dir;
  const auto data = dir / "data";
  fs::create_directories(data);
  const auto good = WriteFile(dir / "good.json", R"({"data":{"masa":"42"}})");
  const auto broken = WriteFile(dir / "broken.json", R"({"data":{"masa":)");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"push", "--data", data.string(), "--json", good.string()}, 0, "no host runs on"},
      // A second one takes the first one's place and says where that one went.
      {{"push", "--data", data.string(), "--json", good.string()},
       0,
       "that waited before now waits for that start as a message of its own"},
      {{"push", "--data", data.string(), "--json", broken.string()},
       1,
       "zarnovel-pack push: not valid JSON"},
      {{"push", "--data", (dir / "nowhere").string(), "--json", good.string()},
       1,
       "zarnovel-pack push: no data folder"},
      {{"push", "--data", data.string()}, 2, "give --json MESSAGE or --new-token"},
      {{"push", "--data", data.string(), "--new-token"}, 0, "used from the next start"},
      {{"push", "--data", data.string(), "--new-token", "--json", good.string()}, 2, "excludes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const auto r = Tool(c.args);
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

}  // namespace

namespace {

TEST(PackCli, TokenIsSignedWithTheGivenSecretAndNeedsOne) {
  const auto ok = Tool({"token", "--identity", "ayse", "--room", "masa-1", "--api-key", "devkey",
                        "--api-secret", "s3cret"});
  ASSERT_EQ(ok.code, 0) << ok.output;
  std::string token = ok.output.substr(0, ok.output.find('\n'));
  const auto check = zarnovel::platform::sim::VerifyRoomToken(
      token,
      [](const std::string& key) -> std::optional<std::string> {
        return key == "devkey" ? std::optional<std::string>("s3cret") : std::nullopt;
      },
      zarnovel::platform::sim::UnixNow());
  ASSERT_TRUE(check.claims) << check.error;
  EXPECT_EQ(check.claims->identity, "ayse");
  EXPECT_EQ(check.claims->room, "masa-1");

  ::unsetenv("ZARNOVEL_ROOM_API_KEY");
  ::unsetenv("ZARNOVEL_ROOM_API_SECRET");
  const auto missing = Tool({"token", "--identity", "ayse", "--room", "masa-1", "--api-key", "k"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.output.find("ZARNOVEL_ROOM_API_SECRET"), std::string::npos) << missing.output;
  EXPECT_EQ(Tool({"token", "--room", "masa-1"}).code, 2);

  // With neither, the pair a host started without one runs its rooms with,
  // said first; the token alone goes to stdout.
  const std::string pack = Quote(std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-pack") +
                           " token --identity ayse --room masa-1";
  const auto local = RunShell("(" + pack + " 2>/dev/null)");
  ASSERT_EQ(local.code, 0) << local.output;
  const auto said = RunShell("(" + pack + " 2>&1 >/dev/null)");
  EXPECT_TRUE(said.output.starts_with("zarnovel-pack token: no API key or secret given"))
      << said.output;
  const auto localCheck = zarnovel::platform::sim::VerifyRoomToken(
      local.output.substr(0, local.output.find('\n')),
      [](const std::string& key) -> std::optional<std::string> {
        return key == zarnovel::cli::kLocalRoomApiKey
                   ? std::optional<std::string>(zarnovel::cli::kLocalRoomApiSecret)
                   : std::nullopt;
      },
      zarnovel::platform::sim::UnixNow());
  EXPECT_TRUE(localCheck.claims) << localCheck.error << local.output;
  // A time to live whose sum with the clock would wrap is refused, and says its bound.
  const auto forever = Tool({"token", "--identity", "ayse", "--room", "masa-1", "--api-key", "k",
                             "--api-secret", "s", "--ttl", "9223372036854775807"});
  EXPECT_EQ(forever.code, 1);
  EXPECT_NE(forever.output.find("at most 31622400 seconds (366 days)"), std::string::npos)
      << forever.output;
  const auto year = Tool({"token", "--identity", "ayse", "--room", "masa-1", "--api-key", "k",
                          "--api-secret", "s", "--ttl", "31622400"});
  ASSERT_EQ(year.code, 0) << year.output;
  const auto longest = zarnovel::platform::sim::VerifyRoomToken(
      year.output.substr(0, year.output.find('\n')),
      [](const std::string&) -> std::optional<std::string> { return "s"; },
      zarnovel::platform::sim::UnixNow() + 31622400 - 60);
  EXPECT_TRUE(longest.claims) << longest.error;
}

}  // namespace

namespace {

const fs::path kDevKey = fs::path(ZARNOVEL_SOURCE_DIR) / "keys/dev/private.pem";

std::string DevPublicKey() {
  return zarnovel::platform::ReadFile(fs::path(ZARNOVEL_SOURCE_DIR) / "keys/dev/public.b64")
      ->substr(0, 44);
}

// The conventions of the tool's command line, row by row: what a user types,
// the exit code, a part of what it says; and never a terminal's escape codes
// into a pipe.
TEST(PackCli, CommandLineConventions) {
  TempDir dir;
  MakeBuild(dir / "build");
  const std::string build = (dir / "build").string();
  const std::string tree = (dir / "tree").string();
  // A key of our own, then made readable by others.
  ASSERT_EQ(Tool({"keygen", "--out", (dir / "open").string()}).code, 0);
  const std::string open = (dir / "open/private.pem").string();
  ::chmod(open.c_str(), 0644);
  ASSERT_EQ(Tool({"keygen", "--out", (dir / "own").string()}).code, 0);
  const std::string own = (dir / "own/private.pem").string();
  const std::string ownPublic = (dir / "own/public.b64").string();
  const std::string dev = kDevKey.string();
  ASSERT_EQ(
      Tool({"publish", "--key", own, "--build", build, "--version", "p1-10", "--out", tree}).code,
      0);

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0, "zarnovel-pack, shell build 1, contract version 4\n"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate' (the commands: keygen, publish"},
      {{"--jobs", "2", "frobnicate", "--out", "x"}, 2, "unknown command 'frobnicate'"},
      {{"notice", "--key", own, "--min-kabuk", "-1", "--out", tree},
       2,
       "--min-kabuk: must be 0 or more, not -1"},
      {{"notice", "--key", own, "--min-kabuk", "2", "--out", tree}, 1, "Give --lock-out"},
      {{"notice", "--key", own, "--min-kabuk", "1", "--store-url", "store.example", "--out", tree},
       2,
       "'store.example' is no store page address: not an absolute address"},
      {{"notice", "--key", own, "--min-kabuk", "2", "--lock-out", "--dry-run", "--out", tree},
       0,
       "dry run, nothing written"},
      {{"publish", "--key", own, "--build", build, "--version", "p1-11", "--out", tree, "--min-apk",
        "-3"},
       2,
       "--min-apk: must be 0 or more"},
      {{"publish", "--key", own, "--build", build, "--version", "p1-9", "--out", tree},
       1,
       "version p1-9 sorts below p1-10, the newest one published in " + tree},
      {{"publish", "--key", own, "--build", build, "--version", "p1-11", "--out", tree,
        "--dry-run"},
       0,
       "  new       hot/p1-11/Zarnovel.Game.dll.bytes (4 B)"},
      {{"publish", "--key", open, "--build", build, "--version", "p1-11", "--out", tree},
       1,
       "(mode 0644); a key others could read may have been copied. If it is yours alone: chmod "
       "600 " +
           open},
      {{"publish", "--key", dev, "--build", build, "--version", "p1-11", "--out", tree,
        "--dry-run"},
       0,
       "zarnovel-pack: warning: signing with the development key"},
      {{"publish", "--key", own, "--build", build, "--version", "p1-10", "--out", tree},
       0,
       "the same content as published before: only the manifest was signed again"},
      {{"verify", "--pubkey", ownPublic, tree}, 0, "ok: 4 files"},
      {{"verify", "--pubkey", DevPublicKey(), tree}, 1, "FAULT Android/p1/manifest.json"},
      {{"serve", tree, "--port", "65536"}, 2, "--port: Value 65536 not in range 0 to 65535"},
      {{"serve", tree, "--port", "8787", "--validity", "0"}, 2, "--validity: must be at least 1"},
      {{"token", "--identity", "a", "--room", "r", "--ttl", "-5"}, 2, "--ttl"},
      {{"token", "--identity", "a", "--room", "r", "--ttl", "0"}, 2, "--ttl: must be at least 1"},
      {{"token", "--identity", "", "--room", "r"}, 2, "--identity is empty"},
      {{"push", "--data", (dir / "data").string()}, 2, "give --json MESSAGE or --new-token"},
      {{"push", "--data", build, "--new-token"}, 1, build + " is no host's data folder"},
      {{"push", "--help"}, 0, "(--json) or a new token (--new-token)"},
      {{"verify", "--pubkey", own, tree},
       1,
       own + " is a private key; give the public key: the public.b64 file beside it"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const auto r = Tool(c.args);
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\033'), std::string::npos) << r.output;
  }
  // The dry runs and refusals wrote nothing.
  EXPECT_FALSE(fs::exists(dir / "tree/Android/zorunlu.json"));
  EXPECT_FALSE(fs::exists(dir / "tree/Android/p1/hot/p1-11"));
  EXPECT_FALSE(fs::exists(dir / "tree/Android/p1/hot/p1-9"));
  EXPECT_FALSE(fs::exists(dir / "build/push"));
}

TEST(PackCli, SaysWhichFilesItLeftOut) {
  TempDir dir;
  MakeBuild(dir / "build");
  WriteFile(dir / "build/list.txt~", "");
  WriteFile(dir / "build/content/.DS_Store", "");
  const auto r = Tool({"publish", "--key", kDevKey.string(), "--build", (dir / "build").string(),
                       "--version", "p1-1", "--out", (dir / "build/out").string()});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("skipped 2 files that are not part of the build:\n"
                          "  content/.DS_Store (a file manager's note)\n"
                          "  list.txt~ (an editor's backup)\n"),
            std::string::npos)
      << r.output;
  const auto again =
      Tool({"publish", "--key", kDevKey.string(), "--build", (dir / "build").string(), "--version",
            "p1-2", "--out", (dir / "build/out").string()});
  EXPECT_NE(again.output.find("  out/ (the output tree)\n"), std::string::npos) << again.output;
}

// On a terminal the faults are red, unless NO_COLOR says otherwise.
TEST(PackCli, ColourOnlyOnATerminalAndNotWithNoColor) {
  TempDir dir;
  MakeBuild(dir / "build");
  ASSERT_EQ(Tool({"publish", "--key", kDevKey.string(), "--build", (dir / "build").string(),
                  "--version", "p1-1", "--out", (dir / "tree").string()})
                .code,
            0);
  WriteFile(dir / "tree/Android/p1/content/stray.txt", "x");
  const std::string verify = Quote(std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-pack") +
                             " verify --pubkey " + DevPublicKey() + " " +
                             Quote((dir / "tree").string());
  auto onTerminal = [&](const std::string& env) {
    // script(1) runs the command with a terminal as its stdout and stderr.
    Ran ran;
    const std::string command =
        "script -qec " + Quote(env + " " + verify) + " /dev/null </dev/null 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) ran.output.append(buffer, n);
    return ran.output;
  };
  const auto coloured = onTerminal("env -u NO_COLOR");
  EXPECT_NE(coloured.find("\033[31mFAULT\033[0m Android/p1/content/stray.txt"), std::string::npos)
      << coloured;
  const auto plain = onTerminal("env NO_COLOR=1");
  EXPECT_NE(plain.find("FAULT Android/p1/content/stray.txt"), std::string::npos) << plain;
  EXPECT_EQ(plain.find('\033'), std::string::npos) << plain;
}

// A large bundle (sparse: quick to make) keeps a copy busy long enough to be interrupted.
void MakeLargeBundle(const fs::path& build) {
  std::unique_ptr<FILE, int (*)(FILE*)> big(std::fopen((build / "content/big.bin").c_str(), "wb"),
                                            std::fclose);
  ASSERT_TRUE(big);
  ASSERT_EQ(::ftruncate(::fileno(big.get()), 512 << 20), 0);
}

// A publish of `build` into `tree` that a test interrupts, one file at a time.
std::unique_ptr<zarnovel::testkit::ChildProcess> StartPublish(const fs::path& build,
                                                              const std::string& version,
                                                              const fs::path& tree) {
  return std::make_unique<zarnovel::testkit::ChildProcess>(
      std::vector<std::string>{std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-pack", "--jobs", "1",
                               "publish", "--key", kDevKey.string(), "--build", build.string(),
                               "--version", version, "--out", tree.string()},
      tree.parent_path() / ("publish-" + version + ".txt"));
}

// A temporary file of a publish anywhere in `tree` (one whose name ends in `ending`, when given).
bool HasTemporary(const fs::path& tree, std::string_view ending = {}) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (zarnovel::pack::TemporaryName(name) && name.ends_with(ending)) return true;
  }
  return false;
}

// Ctrl-C in the middle of a publish: the copy stops, its temporary file goes,
// and the tree is as it was.
TEST(PackCli, AnInterruptedPublishLeavesTheTreeAsItWas) {
  TempDir dir;
  MakeBuild(dir / "build");
  MakeLargeBundle(dir / "build");
  const auto started = StartPublish(dir / "build", "p1-1", dir / "tree");
  auto& publish = *started;
  auto temporary = [&] { return HasTemporary(dir / "tree"); };
  const bool caught = zarnovel::testkit::WaitUntil(temporary, std::chrono::seconds(60));
  publish.Signal(SIGINT);
  const auto status = publish.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status) << publish.Output();
  if (caught && WIFEXITED(*status) && WEXITSTATUS(*status) == 1) {
    EXPECT_NE(publish.Output().find("interrupted; nothing was published, the tree is as it was"),
              std::string::npos)
        << publish.Output();
    EXPECT_FALSE(fs::exists(dir / "tree/Android/p1/manifest.json"));
    EXPECT_FALSE(fs::exists(dir / "tree/Android/p1/hot/p1-1"));
  } else {
    // The copy finished before the interrupt arrived: then it is all published.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << publish.Output();
  }
  EXPECT_FALSE(temporary());
}

// kill -9 in the middle of a publish of p1-2: the next publish (here the live
// p1-1 again, which must not count as a rollback) clears what it left, and
// p1-2 then publishes with a fixed build.
TEST(PackCli, WhatAKilledPublishLeftIsClearedByTheNextOne) {
  TempDir dir;
  MakeBuild(dir / "build-1");
  auto publish = [&](const std::string& build, const std::string& version) {
    return Tool({"publish", "--key", kDevKey.string(), "--build", (dir / build).string(),
                 "--version", version, "--out", (dir / "tree").string()});
  };
  ASSERT_EQ(publish("build-1", "p1-1").code, 0);
  MakeBuild(dir / "build-2");
  WriteFile(dir / "build-2/Zarnovel.Game.dll.bytes", "code 2");
  MakeLargeBundle(dir / "build-2");
  const auto started = StartPublish(dir / "build-2", "p1-2", dir / "tree");
  auto& killed = *started;
  // Killed while a copy is half done.
  auto temporary = [&] { return HasTemporary(dir / "tree", ".part"); };
  ASSERT_TRUE(zarnovel::testkit::WaitUntil(temporary, std::chrono::seconds(60)));
  killed.Signal(SIGKILL);
  const auto status = killed.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  if (!WIFSIGNALED(*status)) GTEST_SKIP() << "the publish ended before the kill";
  ASSERT_TRUE(fs::exists(dir / "tree/Android/p1/hot/p1-2"));

  const std::string pub(zarnovel::core::PaketImza::GelistirmeAnahtari());
  const auto before = Tool({"verify", "--pubkey", pub, (dir / "tree").string()});
  EXPECT_EQ(before.code, 1);
  EXPECT_NE(before.output.find("a publish into this tree did not finish: the next publish"),
            std::string::npos)
      << before.output;

  const auto again = publish("build-1", "p1-1");
  EXPECT_EQ(again.code, 0) << again.output;
  EXPECT_FALSE(fs::exists(dir / "tree/Android/p1/hot/p1-2"));
  EXPECT_FALSE(temporary());
  const auto after = Tool({"verify", "--pubkey", pub, (dir / "tree").string()});
  EXPECT_EQ(after.code, 0) << after.output;
  WriteFile(dir / "build-2/Zarnovel.Game.dll.bytes", "code 2, fixed");
  fs::remove(dir / "build-2/content/big.bin");
  const auto fixed = publish("build-2", "p1-2");
  EXPECT_EQ(fixed.code, 0) << fixed.output;
}

// serve says the port it really listens on, and a second server on that port is refused.
TEST(PackCli, ServePrintsItsPortAndRefusesATakenOne) {
  TempDir dir;
  fs::create_directories(dir / "tree");
  zarnovel::testkit::ChildProcess first({std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-pack", "serve",
                                         (dir / "tree").string(), "--port", "0"},
                                        dir / "first.txt");
  std::smatch port;
  const std::regex serving(R"(serving \S+ at http://127\.0\.0\.1:(\d+)/paket\n)");
  std::string output;
  ASSERT_TRUE(zarnovel::testkit::WaitUntil(
      [&] {
        output = first.Output();
        return std::regex_search(output, port, serving);
      },
      std::chrono::seconds(30)))
      << first.Output();
  ASSERT_NE(port[1].str(), "0");
  const auto second = Tool({"serve", (dir / "tree").string(), "--port", port[1].str()});
  EXPECT_EQ(second.code, 1) << second.output;
  EXPECT_NE(second.output.find("cannot listen on 127.0.0.1:" + port[1].str() +
                               ": another program listens there"),
            std::string::npos)
      << second.output;
  first.Signal(SIGINT);
  const auto status = first.Wait(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << first.Output();
  EXPECT_NE(first.Output().find("stopped"), std::string::npos);
}

}  // namespace
