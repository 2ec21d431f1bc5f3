#pragma once
// The maker's Ed25519 signing key: made by `keygen`, read from its PEM file by
// `publish` and `notice`. The private half only ever leaves this class as the
// PEM text written to the owner-only key file; error messages name the file,
// never its content.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zarnovel::pack {

// A failure of the tool that the user can act on; what() is the message shown.
class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SigningKey {
 public:
  static SigningKey Generate();
  // Reads a PKCS#8 PEM file holding an Ed25519 private key. Throws PackError.
  static SigningKey Load(const std::filesystem::path& pemFile);

  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

  std::array<std::uint8_t, 32> PublicKey() const;
  // The 44 characters of Base64 the shell is built with.
  std::string PublicKeyBase64() const;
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

}  // namespace zarnovel::pack
