#include "core/package/ed25519_verify.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

// Division of labour with OpenSSL. Its EVP Ed25519 verifier computes
// k = SHA-512(R || A || M) mod L from the bytes as given, then [S]B - [k]A, and
// compares that point's encoding with the signature's R bytes. For an R that is
// canonically encoded and on the curve, equal encodings mean equal points, so
// that comparison is exactly the cofactorless equation [S]B = R + [k]A (no
// multiplication by 8), and small-order keys are neither rejected nor treated
// specially. What it does not promise is the strict decoding of the key: it
// reduces a y >= Q and lets x = 0 carry the sign bit. So we decode A and R
// ourselves, on OpenSSL's big integers, exactly as RFC 8032 section 5.1.3 reads,
// check S < L, and only then hand the equation to the library, whose curve
// arithmetic is fast, reviewed and far less code to get wrong than our own.

namespace zarnovel::core {
namespace {

struct BnFree {
  void operator()(BIGNUM* value) const { BN_free(value); }
};
struct BnCtxFree {
  void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// A library failure, with OpenSSL's own reason when it left one.
[[noreturn]] void Fail(const char* what) {
  std::string message = std::string("ed25519: ") + what;
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    message += ": ";
    message += reason;
  }
  ERR_clear_error();
  throw std::runtime_error(message);
}

void Check(int ok, const char* what) {
  if (ok != 1) Fail(what);
}

Bn NewBn() {
  Bn value(BN_new());
  if (!value) Fail("out of memory");
  return value;
}

BnCtx NewBnCtx() {
  BnCtx context(BN_CTX_new());
  if (!context) Fail("out of memory");
  return context;
}

Bn FromLittleEndian(std::span<const std::uint8_t> bytes) {
  Bn value(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!value) Fail("out of memory");
  return value;
}

// The constants of the curve, derived from their definitions once per process
// and read-only afterwards.
struct Curve {
  Bn q = NewBn();            // 2^255 - 19
  Bn l = NewBn();            // 2^252 + 27742317777372353535851937790883648493
  Bn d = NewBn();            // -121665 / 121666 mod Q
  Bn sqrtM1 = NewBn();       // 2^((Q - 1) / 4) mod Q
  Bn qMinus2 = NewBn();      // exponent of the inverse
  Bn qPlus3Over8 = NewBn();  // exponent of the square-root candidate

  Curve() {
    BnCtx context = NewBnCtx();
    BN_CTX* ctx = context.get();
    Check(BN_set_bit(q.get(), 255), "constant");
    Check(BN_sub_word(q.get(), 19), "constant");

    Bn low = NewBn();
    BIGNUM* parsed = low.get();
    if (BN_dec2bn(&parsed, "27742317777372353535851937790883648493") == 0) Fail("constant");
    Check(BN_set_bit(l.get(), 252), "constant");
    Check(BN_add(l.get(), l.get(), low.get()), "constant");

    Bn numerator = NewBn();
    Bn denominator = NewBn();
    Check(BN_set_word(numerator.get(), 121665), "constant");
    Check(BN_set_word(denominator.get(), 121666), "constant");
    if (!BN_mod_inverse(denominator.get(), denominator.get(), q.get(), ctx)) Fail("constant");
    Check(BN_mod_mul(d.get(), numerator.get(), denominator.get(), q.get(), ctx), "constant");
    Check(BN_sub(d.get(), q.get(), d.get()), "constant");

    Bn exponent = NewBn();
    Bn two = NewBn();
    if (!BN_copy(exponent.get(), q.get())) Fail("constant");
    Check(BN_sub_word(exponent.get(), 1), "constant");
    Check(BN_rshift(exponent.get(), exponent.get(), 2), "constant");
    Check(BN_set_word(two.get(), 2), "constant");
    Check(BN_mod_exp(sqrtM1.get(), two.get(), exponent.get(), q.get(), ctx), "constant");

    if (!BN_copy(qMinus2.get(), q.get())) Fail("constant");
    Check(BN_sub_word(qMinus2.get(), 2), "constant");
    if (!BN_copy(qPlus3Over8.get(), q.get())) Fail("constant");
    Check(BN_add_word(qPlus3Over8.get(), 3), "constant");
    Check(BN_rshift(qPlus3Over8.get(), qPlus3Over8.get(), 3), "constant");
  }
};

const Curve& TheCurve() {
  static const Curve curve;
  return curve;
}

std::array<std::uint8_t, 32> ToLittleEndian(const BIGNUM* value) {
  std::array<std::uint8_t, 32> out{};
  if (BN_bn2lebinpad(value, out.data(), static_cast<int>(out.size())) < 0) Fail("encode");
  return out;
}

// The Ed25519 equation by OpenSSL; see the note at the top of this file.
bool EquationHolds(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                   std::span<const std::uint8_t> publicKey) {
  Pkey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  if (!key) Fail("cannot load the public key");
  MdCtx context(EVP_MD_CTX_new());
  if (!context) Fail("out of memory");
  Check(EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()),
        "verifier set-up failed");
  static const std::uint8_t kNothing = 0;
  const std::uint8_t* data = message.empty() ? &kNothing : message.data();
  const int result =
      EVP_DigestVerify(context.get(), signature.data(), signature.size(), data, message.size());
  if (result == 1) return true;
  if (result == 0) {
    // A refused signature leaves a reason on the thread's error queue; it is
    // an answer, not an error, so it must not surface in someone else's check.
    ERR_clear_error();
    return false;
  }
  Fail("verification failed");
}

}  // namespace

std::optional<Ed25519Verify::AffinePoint> Ed25519Verify::TryDecode(
    std::span<const std::uint8_t, 32> encoded) {
  const Curve& curve = TheCurve();
  BnCtx context = NewBnCtx();
  BN_CTX* ctx = context.get();
  const BIGNUM* q = curve.q.get();

  std::array<std::uint8_t, 32> bytes;
  std::copy(encoded.begin(), encoded.end(), bytes.begin());
  const bool sign = (bytes[31] & 0x80) != 0;
  bytes[31] &= 0x7f;
  Bn y = FromLittleEndian(bytes);
  // Refusing y >= Q keeps every point to one encoding.
  if (BN_cmp(y.get(), q) >= 0) return std::nullopt;

  // x^2 = (y^2 - 1) / (D y^2 + 1)
  Bn y2 = NewBn();
  Bn u = NewBn();
  Bn v = NewBn();
  Check(BN_mod_sqr(y2.get(), y.get(), q, ctx), "field");
  Check(BN_mod_sub(u.get(), y2.get(), BN_value_one(), q, ctx), "field");
  Check(BN_mod_mul(v.get(), curve.d.get(), y2.get(), q, ctx), "field");
  Check(BN_mod_add(v.get(), v.get(), BN_value_one(), q, ctx), "field");
  if (BN_is_zero(v.get())) return std::nullopt;
  Bn x2 = NewBn();
  Check(BN_mod_exp(v.get(), v.get(), curve.qMinus2.get(), q, ctx), "field");
  Check(BN_mod_mul(x2.get(), u.get(), v.get(), q, ctx), "field");

  Bn x = NewBn();
  if (BN_is_zero(x2.get())) {
    // x = 0 has no negative; with the sign bit set this is a second
    // encoding of the same point.
    if (sign) return std::nullopt;
  } else {
    Bn check = NewBn();
    Check(BN_mod_exp(x.get(), x2.get(), curve.qPlus3Over8.get(), q, ctx), "field");
    Check(BN_mod_sqr(check.get(), x.get(), q, ctx), "field");
    if (BN_cmp(check.get(), x2.get()) != 0) {
      Check(BN_mod_mul(x.get(), x.get(), curve.sqrtM1.get(), q, ctx), "field");
      Check(BN_mod_sqr(check.get(), x.get(), q, ctx), "field");
      if (BN_cmp(check.get(), x2.get()) != 0) return std::nullopt;  // not on the curve
    }
    if ((BN_is_odd(x.get()) != 0) != sign) Check(BN_sub(x.get(), q, x.get()), "field");
  }
  return AffinePoint{ToLittleEndian(x.get()), ToLittleEndian(y.get())};
}

bool Ed25519Verify::ScalarBelowL(std::span<const std::uint8_t, 32> scalar) {
  Bn s = FromLittleEndian(scalar);
  return BN_cmp(s.get(), TheCurve().l.get()) < 0;
}

bool Ed25519Verify::Verify(std::span<const std::uint8_t> message,
                           std::span<const std::uint8_t> signature,
                           std::span<const std::uint8_t> publicKey) {
  if (signature.size() != SignatureSize || publicKey.size() != PublicKeySize) return false;
  if (!TryDecode(publicKey.first<32>())) return false;
  if (!TryDecode(signature.first<32>())) return false;
  if (!ScalarBelowL(signature.subspan<32, 32>())) return false;
  return EquationHolds(message, signature, publicKey);
}

bool Ed25519Verify::Verify(std::string_view message, std::span<const std::uint8_t> signature,
                           std::span<const std::uint8_t> publicKey) {
  return Verify(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()),
                signature, publicKey);
}

}  // namespace zarnovel::core
