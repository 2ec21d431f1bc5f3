// The tool as its users run it: exit codes, output, and where the private key may go.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>

#include "kit/temp_dir.hpp"
#include "platform/digest.hpp"
#include "platform/file_util.hpp"
#include "platform/sim/room_token.hpp"
#include "shell/base64.hpp"

namespace {
namespace fs = std::filesystem;
using zarnovel::testkit::TempDir;
using zarnovel::testkit::WriteFile;

struct Ran {
  int code = -1;
  std::string output;  // stdout and stderr
};

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

Ran Tool(const std::vector<std::string>& args) {
  std::string command = Quote(std::string(ZARNOVEL_BIN_DIR) + "/zarnovel-pack");
  for (const auto& a : args) command += " " + Quote(a);
  command += " 2>&1";
  Ran ran;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return ran;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) ran.output.append(buffer, n);
  const int status = ::pclose(pipe.release());
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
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
  const auto notice = Tool({"notice", "--key", (dir / "keys/private.pem").string(), "--min-kabuk",
                            "1", "--out", (dir / "tree").string()});
  ASSERT_EQ(notice.code, 0) << notice.output;

  const auto verify = Tool({"verify", "--pubkey", pub.substr(0, 44), (dir / "tree").string()});
  EXPECT_EQ(verify.code, 0) << verify.output;
  EXPECT_NE(verify.output.find("minKabuk 1"), std::string::npos) << verify.output;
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

  ::unsetenv("ZARNOVEL_ROOM_API_SECRET");
  const auto missing = Tool({"token", "--identity", "ayse", "--room", "masa-1", "--api-key", "k"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.output.find("ZARNOVEL_ROOM_API_SECRET"), std::string::npos) << missing.output;
  EXPECT_EQ(Tool({"token", "--room", "masa-1"}).code, 2);
}

}  // namespace
