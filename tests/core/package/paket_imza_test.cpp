/*
 * Checks the verdicts of PaketImza on Ed25519 signatures: which key, manifest and signature texts
 * pass, and which refusal code and console lines the others give. The fixture loads the
 * development private key before each test and derives its public half, so tests sign their own
 * text and hand all three to VerifyWithKey. One table drives accepted and refused inputs through
 * that call, clearing the captured console between rows. The last test goes through Verify, which
 * takes no key, and goes that far only when the build's own key is the development one.
 */
#include "core/package/paket_imza.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

#include "kit/test_platform.hpp"
#include "platform/file_util.hpp"
#include "platform/base64.hpp"

namespace zarnovel::core {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Returns null when the file cannot be opened or holds no readable key; SetUp turns that null into
// a failure. The path comes from ZARNOVEL_SOURCE_DIR, joined at compile time, so the key is found
// without naming it per test.
Pkey DevPrivateKey() {
  std::unique_ptr<BIO, decltype(&BIO_free)> file(
      BIO_new_file(ZARNOVEL_SOURCE_DIR "/keys/dev/private.pem", "r"), &BIO_free);
  if (!file) return nullptr;
  return Pkey(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
}

// A random Ed25519 pair, used as the key that did not sign. Null on failure.
Pkey FreshKey() {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_keygen(context.get(), &key) != 1) {
    return nullptr;
  }
  return Pkey(key);
}

// Ed25519 hashes the message itself, so the digest argument stays null and the whole message goes
// through one EVP_DigestSign call. The signature is 64 bytes, and size tells OpenSSL how much room
// there is. A failure gives an empty vector, which encodes to an empty signature text.
std::vector<std::uint8_t> SignBytes(EVP_PKEY* key, std::string_view message) {
  std::vector<std::uint8_t> signature(64);
  std::size_t size = signature.size();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return {};
  }
  return signature;
}

// Encodes the raw 32-byte public key, not its PEM form; failure gives an empty text, which the
// length check in SetUp catches.
std::string PublicKeyText(EVP_PKEY* key) {
  std::vector<std::uint8_t> raw(32);
  std::size_t size = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1) return {};
  return Base64Encode(raw);
}

const std::string kManifest =
    "{\n  \"schema\": 1,\n  \"version\": \"p1-2024.06.01\",\n  \"files\": []\n}\n";

class PaketImzaTest : public ::testing::Test {
 protected:
  // The ASSERTs here keep a test body from running without a key. 44 is the Base64 length of 32
  // bytes: eleven groups of up to three bytes, the last one padded, at four characters each.
  void SetUp() override {
    devKey_ = DevPrivateKey();
    ASSERT_TRUE(devKey_) << "keys/dev/private.pem unreadable";
    devKeyText_ = PublicKeyText(devKey_.get());
    ASSERT_EQ(devKeyText_.size(), 44u);
  }

  std::string Sign(std::string_view message) {
    return Base64Encode(SignBytes(devKey_.get(), message));
  }

  // Lines the check wrote to the console.
  std::vector<std::string> ImzaLines() {
    std::vector<std::string> lines;
    for (const auto& line : platform_.console().Captured()) {
      if (line.message.starts_with("[PaketImza]")) lines.push_back(line.message);
    }
    return lines;
  }

  testkit::TestPlatform platform_;
  Pkey devKey_;
  std::string devKeyText_;
};

TEST_F(PaketImzaTest, RefusalsCarryTheirReasonAndConsoleLine) {
  const std::string signature = Sign(kManifest);
  const auto bytes = Base64Decode(signature).value();
  // Adds L to S, the second 32 bytes of the signature, as little-endian numbers; the first half
  // stays. With addL false the loop body never runs and the bytes are just encoded again. S is
  // below L, which is a little over 2^252, so the sum stays below 2^254 and no carry leaves the
  // last byte.
  auto withS = [&](bool addL) {
    // S + L: the same scalar modulo L, so only the range check can refuse it.
    static constexpr std::uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                            0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                            0,    0,    0,    0,    0,    0,    0,    0,
                                            0,    0,    0,    0,    0,    0,    0,    0x10};
    std::vector<std::uint8_t> changed = bytes;
    unsigned carry = 0;
    for (std::size_t i = 0; addL && i < 32; ++i) {
      // For example 0x20 + 0xed in the lowest byte is 0x10d: 0x0d is stored and 1 is carried into
      // the next byte.
      const unsigned sum = changed[32 + i] + kL[i] + carry;
      changed[32 + i] = static_cast<std::uint8_t>(sum);
      carry = sum >> 8;
    }
    return Base64Encode(changed);
  };
  std::vector<std::uint8_t> short63(bytes.begin(), bytes.end() - 1);
  std::vector<std::uint8_t> long65 = bytes;
  long65.push_back(0);
  const Pkey otherKey = FreshKey();
  ASSERT_TRUE(otherKey);
  const std::string otherKeyText = PublicKeyText(otherKey.get());
  // Same JSON content as kManifest in other bytes. The signature covers bytes, so this text and
  // the compact one below must both fail.
  const std::string crlf =
      "{\r\n  \"schema\": 1,\r\n  \"version\": \"p1-2024.06.01\",\r\n  \"files\": []\r\n}\r\n";
  const std::string reencoded = R"({"schema":1,"version":"p1-2024.06.01","files":[]})";

  struct Case {
    const char* name;
    std::string key;
    std::string manifest;
    std::string signature;
    std::optional<std::string> kod;
    std::vector<std::string> lines;  // the console error lines, each by its start
  };
  const std::string noKey = "[PaketImza] açık anahtar yok/geçersiz — manifest reddedildi.";
  const std::string notBase64 = "[PaketImza] manifest.sig base64 değil: ";
  const std::string blank = "[PaketImza] manifest.sig boş — imzasız manifest kabul edilmez.";
  const std::string invalid = "[PaketImza] imza GEÇERSİZ (";
  const std::string manifestInvalid =
      invalid + std::to_string(kManifest.size()) + " bayt manifest).";
  // A signature text is 88 characters, so wrapping splits it into 76 + 12 or 64 + 24. Line breaks
  // inside it are accepted, while a space in place of a character is not. The row with both
  // manifest and key empty fixes the order of those checks, and a malformed key gives its own line
  // before the general one.
  const Case cases[] = {
      {"valid", devKeyText_, kManifest, signature, std::nullopt, {}},
      {"trailing line feed", devKeyText_, kManifest, signature + "\n", std::nullopt, {}},
      {"surrounding blanks",
       devKeyText_,
       kManifest,
       "  \t" + signature + " \r\n",
       std::nullopt,
       {}},
      // `base64` wraps at 76 characters, `openssl base64` at 64.
      {"wrapped as base64 writes it",
       devKeyText_,
       kManifest,
       signature.substr(0, 76) + "\n" + signature.substr(76) + "\n",
       std::nullopt,
       {}},
      {"wrapped as openssl writes it, with CRLF",
       devKeyText_,
       kManifest,
       signature.substr(0, 64) + "\r\n" + signature.substr(64) + "\r\n",
       std::nullopt,
       {}},
      {"a wrapped key",
       devKeyText_.substr(0, 20) + "\n" + devKeyText_.substr(20),
       kManifest,
       signature,
       std::nullopt,
       {}},
      {"another character inside stays refused",
       devKeyText_,
       kManifest,
       signature.substr(0, 64) + "-\n" + signature.substr(64),
       "base64",
       {notBase64}},
      {"empty manifest before a missing key",
       "",
       "",
       signature,
       "manifest_bos",
       {"[PaketImza] doğrulanacak manifest boş."}},
      {"no key", "", kManifest, signature, "anahtar_yok", {noKey}},
      {"key of 31 bytes",
       Base64Encode(std::string(31, 'k')),
       kManifest,
       signature,
       "anahtar_yok",
       {"[PaketImza] açık anahtar 32 bayt olmalı, 31 bayt okundu.", noKey}},
      {"key not Base64",
       "not a key!",
       kManifest,
       signature,
       "anahtar_yok",
       {"[PaketImza] açık anahtar base64 değil: ", noKey}},
      {"empty signature", devKeyText_, kManifest, "", "imza_bos", {blank}},
      {"blank signature", devKeyText_, kManifest, " \n\t ", "imza_bos", {blank}},
      {"signature not Base64",
       devKeyText_,
       kManifest,
       "this is no signature!",
       "base64",
       {notBase64}},
      {"Base64 broken inside",
       devKeyText_,
       kManifest,
       signature.substr(0, 20) + " " + signature.substr(21),
       "base64",
       {notBase64}},
      {"63 bytes",
       devKeyText_,
       kManifest,
       Base64Encode(short63),
       "uzunluk",
       {"[PaketImza] imza 64 bayt olmalı, 63 bayt okundu."}},
      {"65 bytes",
       devKeyText_,
       kManifest,
       Base64Encode(long65),
       "uzunluk",
       {"[PaketImza] imza 64 bayt olmalı, 65 bayt okundu."}},
      {"wrong key", otherKeyText, kManifest, signature, "matematik", {manifestInvalid}},
      {"S + L", devKeyText_, kManifest, withS(true), "matematik", {manifestInvalid}},
      {"line ends changed",
       devKeyText_,
       crlf,
       signature,
       "matematik",
       {invalid + std::to_string(crlf.size()) + " bayt manifest)."}},
      {"BOM added", devKeyText_, "\xEF\xBB\xBF" + kManifest, signature, "matematik", {invalid}},
      {"re-encoded JSON", devKeyText_, reencoded, signature, "matematik", {invalid}},
      {"manifest with one more byte",
       devKeyText_,
       kManifest + " ",
       signature,
       "matematik",
       {invalid}},
  };
  // Shows that decoding and encoding alone give the signature back, so the S + L row differs by
  // the addition and nothing else.
  ASSERT_EQ(withS(false), signature);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.console().ClearCaptured();
    // Starts with a value so that an accepted row also proves the call resets kod to nullopt.
    std::optional<std::string> kod = "left over";
    const bool ok = PaketImza::VerifyWithKey(c.key, c.manifest, c.signature, kod);
    EXPECT_EQ(ok, !c.kod.has_value());
    EXPECT_EQ(kod, c.kod);
    const auto lines = ImzaLines();
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with(c.lines[i])) << lines[i];
      EXPECT_TRUE(platform_.console().Contains(platform::LogType::Error, lines[i])) << lines[i];
    }
  }
}

// Three characters without padding are refused here, and the line must be longer than its fixed
// text, so a message has to follow the colon.
TEST_F(PaketImzaTest, DecoderMessageFollowsTheBase64Line) {
  std::optional<std::string> kod;
  EXPECT_FALSE(PaketImza::VerifyWithKey(devKeyText_, kManifest, "abc", kod));
  const auto lines = ImzaLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_GT(lines[0].size(), std::string("[PaketImza] manifest.sig base64 değil: ").size());
}

TEST_F(PaketImzaTest, BuiltInKeyIsUsed) {
  EXPECT_TRUE(PaketImza::Configured());
  const auto key = PaketImza::PublicKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(Base64Encode(*key), PaketImza::PublicKeyBase64());

  const auto shipped = platform::ReadFile(ZARNOVEL_SOURCE_DIR "/keys/dev/public.b64");
  ASSERT_TRUE(shipped);
  // Trims the line end before comparing. A file of blanks alone gives npos, and npos + 1 wraps to
  // 0, so the comparison sees an empty text and fails.
  ASSERT_EQ(shipped->substr(0, shipped->find_last_not_of(" \r\n") + 1), devKeyText_)
      << "the halves in keys/dev do not match";
  // Without the matching private key the test cannot sign for this build, so the rest is skipped,
  // not failed.
  if (PaketImza::PublicKeyBase64() != devKeyText_) {
    GTEST_SKIP() << "this build trusts another key than the development key";
  }
  const std::string signature = Sign(kManifest);
  std::optional<std::string> kod;
  EXPECT_TRUE(PaketImza::Verify(kManifest, signature, kod));
  EXPECT_EQ(kod, std::nullopt);
  EXPECT_TRUE(PaketImza::Verify(kManifest, signature));
  // One more line feed changes the signed bytes. The overload without kod must give the same
  // verdict.
  EXPECT_FALSE(PaketImza::Verify(kManifest + "\n", signature, kod));
  EXPECT_EQ(kod, "matematik");
  EXPECT_FALSE(PaketImza::Verify(kManifest + "\n", signature));
}

}  // namespace
}  // namespace zarnovel::core
