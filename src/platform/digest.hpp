#pragma once
// Message digests for package files, manifests and signatures. Backed by
// OpenSSL's EVP layer so the CPU's hash instructions are used where present.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zarnovel {

// Incremental SHA-256. Feed any number of pieces, then call Final() once;
// after Final() the object starts over as a fresh hash.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t size);
  void Update(std::string_view data);
  std::array<std::uint8_t, 32> Final();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Lower-case hexadecimal, two characters per byte.
std::string HexLower(std::span<const std::uint8_t> bytes);

// SHA-256 of `data` as 64 lower-case hexadecimal characters.
std::string Sha256Hex(std::string_view data);

std::array<std::uint8_t, 32> Sha256Of(std::string_view data);
std::array<std::uint8_t, 64> Sha512(std::string_view data);

// HMAC-SHA256 of `message` under `key` (both taken as bytes).
std::array<std::uint8_t, 32> HmacSha256(std::string_view key, std::string_view message);

}  // namespace zarnovel
