/*
 * Computes SHA-256, SHA-512 and HMAC-SHA256 through OpenSSL, either in one call or piece by piece.
 * The plain one-shot hashes share OneShot, while Sha256 keeps a context that Update feeds and that
 * Final reads and then restarts. An OpenSSL error or an unexpected digest length throws, so no
 * partial result is returned.
 */
#include "platform/digest.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace zarnovel {
namespace {

struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContextPtr = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

// Digest failures only come from allocation or a broken library; there is no
// sensible partial result, so they surface as exceptions.
[[noreturn]] void Fail(const char* what) {
  throw std::runtime_error(what);
}

MdContextPtr NewContext(const EVP_MD* md) {
  MdContextPtr context(EVP_MD_CTX_new());
  if (!context) Fail("digest: out of memory");
  if (EVP_DigestInit_ex(context.get(), md, nullptr) != 1) Fail("digest: init failed");
  return context;
}

// N must be the digest length of `md` in bytes, because EVP_Digest writes that many bytes into
// `out` before the size is compared.
template <std::size_t N>
std::array<std::uint8_t, N> OneShot(const EVP_MD* md, std::string_view data) {
  std::array<std::uint8_t, N> out{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) != 1 || size != N) {
    Fail("digest: failed");
  }
  return out;
}

}  // namespace

struct Sha256::Context {
  MdContextPtr md = NewContext(EVP_sha256());
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(const void* data, std::size_t size) {
  // Returning early also spares OpenSSL the null pointer that an empty string_view may carry.
  if (size == 0) return;
  // A moved-from object has no context; it gets a new one here and begins a fresh hash.
  if (!context_) context_ = std::make_unique<Context>();
  if (EVP_DigestUpdate(context_->md.get(), data, size) != 1) Fail("digest: update failed");
}

void Sha256::Update(std::string_view data) {
  Update(data.data(), data.size());
}

std::array<std::uint8_t, 32> Sha256::Final() {
  if (!context_) context_ = std::make_unique<Context>();
  std::array<std::uint8_t, 32> out{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_->md.get(), out.data(), &size) != 1 || size != out.size()) {
    Fail("digest: final failed");
  }
  // A finalised context accepts no more data until it is initialised again, so this is what makes
  // the object reusable.
  if (EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) != 1) {
    Fail("digest: init failed");
  }
  return out;
}

std::string HexLower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The high half of the byte comes first: 0xAF becomes "af".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::array<std::uint8_t, 32> Sha256Of(std::string_view data) {
  return OneShot<32>(EVP_sha256(), data);
}

std::string Sha256Hex(std::string_view data) {
  return HexLower(Sha256Of(data));
}

std::array<std::uint8_t, 64> Sha512(std::string_view data) {
  return OneShot<64>(EVP_sha512(), data);
}

std::array<std::uint8_t, 32> HmacSha256(std::string_view key, std::string_view message) {
  std::array<std::uint8_t, 32> mac{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(),
           &size) == nullptr ||
      size != mac.size())
    Fail("HMAC-SHA256 failed");
  return mac;
}

}  // namespace zarnovel
