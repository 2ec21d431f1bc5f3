#pragma once
// Ed25519 signature verification (RFC 8032), the cofactorless form:
// accept exactly when [S]B = R + [k]A with k = SHA-512(R || A || message) mod L.
//
// Only public data passes through here, so nothing needs to be constant-time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zarnovel::core {

class Ed25519Verify {
 public:
  static constexpr std::size_t PublicKeySize = 32;
  static constexpr std::size_t SignatureSize = 64;  // R, then S

  // Affine coordinates of a decoded point, each a little-endian integer below Q.
  struct AffinePoint {
    std::array<std::uint8_t, 32> x{};
    std::array<std::uint8_t, 32> y{};
  };

  // True for a valid signature. False for any malformed input: wrong sizes, an
  // encoding of A or R that is not canonical or not on the curve, S >= L.
  // Throws only when the crypto library itself fails (out of memory and the like).
  static bool Verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                     std::span<const std::uint8_t> publicKey);
  static bool Verify(std::string_view message, std::span<const std::uint8_t> signature,
                     std::span<const std::uint8_t> publicKey);

  // Decodes a 32-byte point encoding: y < Q, x recovered from the curve
  // equation, x = 0 only with the sign bit clear. Nothing when it does not decode.
  static std::optional<AffinePoint> TryDecode(std::span<const std::uint8_t, 32> encoded);

  // S read little-endian is below the group order L.
  static bool ScalarBelowL(std::span<const std::uint8_t, 32> scalar);
};

}  // namespace zarnovel::core
