/*
 * Makes, loads, stores and uses an Ed25519 key through OpenSSL. Generate and Load both end in a
 * SigningKey that owns one EVP_PKEY; the public key, the signatures and the key files are derived
 * from it on demand. OpenSSL failures and file problems become PackError. Private PEM text passes
 * through SecretText on its way in and out, so it is wiped when an exception ends the call too.
 */
#include "pack/signing_key.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/package/paket_imza.hpp"
#include "platform/file_util.hpp"
#include "platform/base64.hpp"
#include "shell/text.hpp"

namespace zarnovel::pack {
namespace fs = std::filesystem;

// Owns the OpenSSL key. The pointer may stay null, since EVP_PKEY_free accepts null, so a failed
// keygen or PEM read can throw without leaking.
struct SigningKey::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Key material read into memory is wiped before the memory is given back.
class SecretText {
 public:
  SecretText() = default;
  // OPENSSL_cleanse is used because a plain memset before a free may be optimised away. It covers
  // the current size only, so do not shrink the text before this runs.
  ~SecretText() { OPENSSL_cleanse(text.data(), text.size()); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  std::string text;
};

// PEM_read_bio_PrivateKey also accepts RSA and EC keys, while the fixed 32-byte and 64-byte arrays
// below are sized for Ed25519.
bool IsEd25519(const EVP_PKEY* pkey) {
  return EVP_PKEY_get_base_id(pkey) == EVP_PKEY_ED25519;
}

}  // namespace

// These members are defined here, where Key is complete, because unique_ptr must see its
// destructor. A moved-from key holds null, so it may only be assigned to or destroyed.
SigningKey::SigningKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;
SigningKey::~SigningKey() = default;

SigningKey SigningKey::Generate() {
  auto key = std::make_unique<Key>();
  key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key->pkey == nullptr) throw PackError("could not make an Ed25519 key (OpenSSL failed)");
  return SigningKey(std::move(key));
}

SigningKey SigningKey::Load(const fs::path& pemFile) {
  SecretText pem;
  {
    auto data = platform::ReadFile(pemFile);
    if (!data) throw PackError("cannot read the private key file " + pemFile.string());
    pem.text = std::move(*data);
  }
  BioPtr bio(BIO_new_mem_buf(pem.text.data(), static_cast<int>(pem.text.size())));
  if (!bio) throw PackError("out of memory reading " + pemFile.string());
  auto key = std::make_unique<Key>();
  key->pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (key->pkey == nullptr) {
    throw PackError(pemFile.string() + " does not hold a PEM private key");
  }
  if (!IsEd25519(key->pkey)) throw PackError(pemFile.string() + " does not hold an Ed25519 key");
  // Built before the permission check, because IsDevelopmentKey needs the loaded key to derive its
  // public half.
  SigningKey loaded(std::move(key));
  struct stat st {};
  if (::stat(pemFile.c_str(), &st) != 0) {
    throw PackError("cannot read the private key file " + pemFile.string());
  }
  // 077 covers the group and other bits: 0640 & 077 is 040, so that mode is refused, while 0600
  // and 0400 give 0. The development key is tested for only when the mode is too open.
  if ((st.st_mode & 077) != 0 && !loaded.IsDevelopmentKey()) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw PackError("the private key file " + pemFile.string() + " may be read or changed by " +
                    "others (mode " + mode + "); a key others could read may have been copied. " +
                    "If it is yours alone: chmod 600 " + pemFile.string());
  }
  return loaded;
}

bool SigningKey::IsDevelopmentKey() const {
  return PublicKeyBase64() == core::PaketImza::GelistirmeAnahtari();
}

std::string PublicKeyArgument(std::string_view argument) {
  const fs::path file{std::string(argument)};
  std::error_code ec;
  // An argument that names no regular file goes back as it is, neither trimmed nor checked, so the
  // caller has to validate it.
  if (argument.empty() || !fs::is_regular_file(file, ec)) return std::string(argument);
  const auto text = platform::ReadFile(file);
  if (!text) throw PackError("cannot read the public key file " + file.string());
  // Said without a byte of it: the key file given by mistake is a secret.
  if (text->find("PRIVATE KEY") != std::string::npos)
    throw PackError(file.string() + " is a private key; give the public key: the " +
                    std::string(SigningKey::PublicFileName) +
                    " file beside it, or its 44 characters");
  return text::Trim(*text);
}

std::array<std::uint8_t, 32> SigningKey::PublicKey() const {
  std::array<std::uint8_t, 32> out{};
  std::size_t size = out.size();
  if (EVP_PKEY_get_raw_public_key(key_->pkey, out.data(), &size) != 1 || size != out.size()) {
    throw PackError("could not read the public key");
  }
  return out;
}

std::string SigningKey::PublicKeyBase64() const {
  const auto key = PublicKey();
  return Base64Encode(std::span<const std::uint8_t>(key));
}

std::array<std::uint8_t, 64> SigningKey::Sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest is null because Ed25519 does its own hashing; the message has to be signed in one
  // call, not fed in pieces.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey) != 1) {
    throw PackError("could not start signing");
  }
  std::array<std::uint8_t, 64> signature{};
  std::size_t size = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      size != signature.size()) {
    throw PackError("signing failed");
  }
  return signature;
}

std::string SigningKey::SignatureFileText(std::string_view message) const {
  const auto signature = Sign(message);
  // 64 bytes become 88 characters of Base64, so the file holds 89 bytes.
  return Base64Encode(std::span<const std::uint8_t>(signature)) + "\n";
}

void SigningKey::WriteKeyPair(const fs::path& dir) const {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw PackError("cannot create " + dir.string() + ": " + ec.message());
  const fs::path privateFile = dir / PrivateFileName;
  const fs::path publicFile = dir / PublicFileName;
  if (fs::exists(privateFile) || fs::exists(publicFile)) {
    throw PackError(dir.string() + " already holds a key pair; keygen never replaces a key");
  }

  SecretText pem;
  {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_->pkey, nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
      throw PackError("could not encode the private key");
    }
    // data points into the BIO's own buffer, so the text is copied out and the buffer wiped before
    // BioPtr frees it at the end of this block.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    pem.text.assign(data, static_cast<std::size_t>(size));
    OPENSSL_cleanse(data, static_cast<std::size_t>(size));
  }

  // Created owner-only from the start, so the key is never readable by others,
  // not even for a moment; O_EXCL refuses to follow or replace anything there.
  const int fd = ::open(privateFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw PackError("cannot create " + privateFile.string() + ": " + std::strerror(errno));
  }
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < pem.text.size()) {
    // write may take fewer bytes than asked: if it takes 100 of 119, done becomes 100 and the next
    // turn sends the last 19. An interrupted call is retried.
    const ssize_t n = ::write(fd, pem.text.data() + done, pem.text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The call stands left of "&& ok" in these three lines so that it runs even after a failure;
  // above all the descriptor must be closed. fchmod sets the exact mode, whatever the umask took
  // away.
  ok = ::fchmod(fd, 0600) == 0 && ok;
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    const std::string reason = std::strerror(errno);
    fs::remove(privateFile, ec);
    throw PackError("cannot write " + privateFile.string() + ": " + reason);
  }
  if (!platform::WriteFileAtomic(publicFile, PublicKeyBase64() + "\n")) {
    throw PackError("cannot write " + publicFile.string());
  }
  platform::SyncFolder(dir);
}

}  // namespace zarnovel::pack
