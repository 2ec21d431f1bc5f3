#pragma once
// The maker's Ed25519 signing key: made by `keygen`, read from its PEM file by
// `publish` and `notice`. The private half only ever leaves this class as the
// PEM text written to the owner-only key file; error messages name the file,
// never its content.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "pack/pack_error.hpp"

namespace zarnovel::pack {

class SigningKey {
 public:
  static SigningKey Generate();
  // Reads a PKCS#8 PEM file holding an Ed25519 private key. Throws PackError,
  // also when others than the owner may read or change the file (as ssh refuses
  // such a key): a key others could read may have been copied. The development
  // key is exempt: its private half is public anyway.
  static SigningKey Load(const std::filesystem::path& pemFile);

  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

  std::array<std::uint8_t, 32> PublicKey() const;
  // The 44 characters of Base64 the shell is built with.
  std::string PublicKeyBase64() const;
  // The development key of keys/dev/, whose private half is in the repository.
  bool IsDevelopmentKey() const;
  std::array<std::uint8_t, 64> Sign(std::string_view message) const;
  // The content of a signature file: Base64 of the signature and a line feed.
  std::string SignatureFileText(std::string_view message) const;

  // Writes `dir`/private.pem (owner read/write only, never over an existing
  // file) and `dir`/public.b64. Throws PackError.
  void WriteKeyPair(const std::filesystem::path& dir) const;

  static constexpr const char* PrivateFileName = "private.pem";
  static constexpr const char* PublicFileName = "public.b64";

 private:
  struct Key;
  explicit SigningKey(std::unique_ptr<Key> key);
  std::unique_ptr<Key> key_;
};

// The public key a --pubkey argument gives: the 44 characters of Base64 as they
// are, or the file keygen writes (public.b64) when the argument names a file.
// Throws PackError for a file that cannot be read.
std::string PublicKeyArgument(std::string_view argument);

}  // namespace zarnovel::pack
