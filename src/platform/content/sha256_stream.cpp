/*
 * Hashes bytes fed in pieces and returns the digest as lower-case hex. The constructor starts an
 * OpenSSL digest, Update() extends it any number of times and FinalHex() ends it; Sha256HexOf()
 * runs that sequence once for data already in memory.
 */
#include "platform/content/sha256_stream.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace zarnovel::platform::content {

struct Sha256Stream::Context {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  if (!context_->ctx || EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Update(const char* data, std::size_t size) {
  // An empty piece leaves the hash unchanged, so a null pointer with size 0 never reaches OpenSSL.
  if (size > 0 && EVP_DigestUpdate(context_->ctx.get(), data, size) != 1)
    throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256Stream::FinalHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->ctx.get(), digest, &length) != 1)
    throw std::runtime_error("SHA-256 final failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  // High half first: byte 0xa7 splits into 10 and 7, giving "a7", so 32 digest bytes become 64
  // characters.
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

std::string Sha256HexOf(std::string_view data) {
  Sha256Stream s;
  s.Update(data.data(), data.size());
  return s.FinalHex();
}

}  // namespace zarnovel::platform::content
