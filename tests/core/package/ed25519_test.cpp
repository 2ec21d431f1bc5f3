/*
 * Checks Ed25519 signature verification with known vectors, wrong sizes and hand-picked encodings.
 * The vectors come from a tab-separated data file; each must verify, and each single-bit change to
 * its message, signature or key must make it fail. Further tests cover input that the signature
 * equation alone would let through, namely scalars of L or more and second spellings of the same
 * point. Numbers are written as hex in little-endian byte order, so the least significant byte
 * stands first and the sign bit of x sits in the last byte.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/package/ed25519_verify.hpp"
#include "kit/test_data.hpp"

namespace zarnovel::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns two digits into one byte. An odd last digit is dropped, so "abc" gives the single byte ab,
// and empty input gives no bytes. A pair such as "zz" makes std::stoi throw.
Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Takes at most 64 digits, since the copy does not check the size of the array. Shorter input
// leaves zeros at the end, which are the high bytes of a little-endian number.
std::array<std::uint8_t, 32> Hex32(std::string_view hex) {
  const Bytes bytes = FromHex(hex);
  std::array<std::uint8_t, 32> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

struct Vector {
  std::string name;
  Bytes publicKey;
  Bytes message;
  Bytes signature;
};

constexpr const char* kVectorFile = "ed25519-rfc8032.tsv";

// The four vectors of the file; a file without them fails the test by its name.
std::vector<Vector> ReadVectors() {
  std::istringstream file(testkit::ReadTestData(kVectorFile));
  std::vector<Vector> vectors;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream row(line);
    // An empty message leaves nothing between two tabs, and getline still yields an empty field
    // for it, so the row keeps its five columns.
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    // Rows with another number of columns are passed over here without a word; the count check
    // after the loop turns a lost vector into an error. The second column is not used.
    if (fields.size() != 5) continue;
    vectors.push_back({fields[0], FromHex(fields[2]), FromHex(fields[3]), FromHex(fields[4])});
  }
  if (vectors.size() != 4)
    throw std::runtime_error(std::string(kVectorFile) + ": 4 test vectors expected, found " +
                             std::to_string(vectors.size()));
  return vectors;
}

// Flips every bit of one part in turn; each must break the signature.
void ExpectEveryFlipFails(const Vector& v, Bytes Vector::*part, const char* partName) {
  // The pointer to member lets one loop serve all three parts. Bit 10, for example, is byte 1 with
  // mask 4. Each round starts from a fresh copy, so flips do not add up, and an empty message
  // means no rounds.
  for (std::size_t bit = 0; bit < (v.*part).size() * 8; ++bit) {
    Vector changed = v;
    (changed.*part)[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(Ed25519Verify::Verify(changed.message, changed.signature, changed.publicKey))
        << v.name << ": " << partName << " bit " << bit;
  }
}

// A clone without the data file must say which file it lacks, not fail on an index.
TEST(Ed25519Verify, AMissingDataFileFailsByItsName) {
  try {
    testkit::ReadTestData("yok-boyle-bir-dosya.tsv");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("tests/data/yok-boyle-bir-dosya.tsv"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(testkit::TestDataDir(), std::filesystem::path(ZARNOVEL_SOURCE_DIR) / "tests" / "data");
}

TEST(Ed25519Verify, RfcVectorsVerifyAndEveryFlippedBitFails) {
  const auto vectors = ReadVectors();
  for (const Vector& v : vectors) {
    EXPECT_TRUE(Ed25519Verify::Verify(v.message, v.signature, v.publicKey)) << v.name;
    ExpectEveryFlipFails(v, &Vector::message, "message");
    // The 64 bytes give 512 rounds and the 32-byte key gives 256. Some flips leave an encoding
    // that is no point at all, which must end in a plain false as well.
    ExpectEveryFlipFails(v, &Vector::signature, "signature");  // R, then S
    ExpectEveryFlipFails(v, &Vector::publicKey, "key");
  }
}

TEST(Ed25519Verify, WrongSizesAreRefused) {
  const Vector v = ReadVectors().at(1);
  struct Case {
    const char* name;
    std::size_t signatureSize;
    std::size_t keySize;
  };
  for (const Case& c : {Case{"short signature", 63, 32}, Case{"long signature", 65, 32},
                        Case{"short key", 64, 31}, Case{"long key", 64, 33}, Case{"empty", 0, 0}}) {
    Bytes signature = v.signature;
    Bytes key = v.publicKey;
    // Growing appends a zero byte, so the long forms still begin with the complete valid signature
    // or key. Code that read only the first 64 or 32 bytes would accept them.
    signature.resize(c.signatureSize);
    key.resize(c.keySize);
    EXPECT_FALSE(Ed25519Verify::Verify(v.message, signature, key)) << c.name;
  }
}

// S + L reduces to the same scalar, so the equation alone would accept it.
TEST(Ed25519Verify, ScalarOfLOrAboveIsRefused) {
  const Vector v = ReadVectors().at(0);
  Bytes signature = v.signature;
  // L is the order of the base point, so adding it to S leaves [S]B unchanged.
  const auto l = Hex32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  // Adds L to S, the second half of the signature, starting at the lowest byte. A sum is at most
  // 255 + 255 + 1 = 511, so the carry is 0 or 1.
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + l[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // A valid S is below L, and L is below 2^253, so the sum fits into 32 bytes. A carry left over
  // would mean that the signature holds some other number.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(Ed25519Verify::Verify(v.message, signature, v.publicKey));

  struct Case {
    const char* hex;
    bool below;
  };
  // The bound is strict: L - 1 passes and L itself does not. The values around L differ only in
  // their first byte, ec, ed or ee, because that is the lowest one.
  for (const Case& c : {
           Case{"0000000000000000000000000000000000000000000000000000000000000000", true},
           Case{"ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", true},
           Case{"edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", false},
           Case{"eed3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", false},
           Case{"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
       }) {
    EXPECT_EQ(Ed25519Verify::ScalarBelowL(Hex32(c.hex)), c.below) << c.hex;
  }
}

// Encodes y = 1 with the sign bit clear, which is the point (0, 1).
constexpr const char* kIdentity =
    "0100000000000000000000000000000000000000000000000000000000000000";

// The neutral point as key and as R with S = 0 satisfies [S]B = R + [k]A for
// any message. That makes it the probe for encodings: each non-canonical
// spelling of the same point must be refused although the equation holds.
TEST(Ed25519Verify, NonCanonicalEncodingsOfKeyAndRAreRefused) {
  struct Case {
    const char* name;
    const char* key;
    const char* r;
    bool valid;
  };
  // The first row is the control: it verifies, so the encoding rows after it fail for their
  // spelling only. With Q = 2^255 - 19, y = Q + 1 reduces to 1 and names the same point again. A
  // sign bit asks for an odd x, which x = 0 cannot give.
  const Case cases[] = {
      {"canonical neutral point", kIdentity, kIdentity, true},
      {"key y = Q + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       kIdentity, false},
      {"key x = 0 with sign bit",
       "0100000000000000000000000000000000000000000000000000000000000080", kIdentity, false},
      {"R y = Q + 1", kIdentity, "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       false},
      {"R x = 0 with sign bit", kIdentity,
       "0100000000000000000000000000000000000000000000000000000000000080", false},
      {"key not on the curve (y = 2)",
       "0200000000000000000000000000000000000000000000000000000000000000", kIdentity, false},
  };
  for (const Case& c : cases) {
    Bytes signature = FromHex(c.r);
    signature.resize(64, 0);  // S = 0
    EXPECT_EQ(Ed25519Verify::Verify(std::string_view("any message"), signature, FromHex(c.key)),
              c.valid)
        << c.name;
  }
}

// Decoding recovers x from y and the sign bit. Negating the base point changes only the last byte,
// 66 to e6, and turns x into Q - x: the low bytes 1a and d3 add up to ed, the low byte of Q. The
// rows for y = 3 and y = 9 take both ways through the square root. y = Q would reduce to 0, which
// does lie on the curve, so only the range rule refuses it.
TEST(Ed25519Verify, TryDecodeFollowsTheCurve) {
  struct Case {
    const char* name;
    const char* encoded;
    const char* x;  // nullptr: does not decode
  };
  const Case cases[] = {
      {"base point", "5866666666666666666666666666666666666666666666666666666666666666",
       "1ad5258f602d56c9b2a7259560c72c695cdcd6fd31e2a4c0fe536ecdd3366921"},
      {"base point negated", "58666666666666666666666666666666666666666666666666666666666666e6",
       "d32ada709fd2a9364d58da6a9f38d396a3232902ce1d5b3f01ac91322cc9965e"},
      {"root needs sqrt(-1) (y = 3)",
       "0300000000000000000000000000000000000000000000000000000000000000",
       "e205ae011fe6f6fe07bc30dd4b960d1c3128efb158af48f48e601326d4bffe68"},
      {"root without sqrt(-1) (y = 9)",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "08e01a0aa1a1abfcb441913a186b6806c376ef124c8400656cd6a9fe64826c2e"},
      {"neutral point", kIdentity,
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"order-two point (y = Q - 1)",
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"order-two point with sign bit",
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", nullptr},
      {"y = Q", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", nullptr},
      {"y = 2^255 - 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       nullptr},
      {"not on the curve (y = 7)",
       "0700000000000000000000000000000000000000000000000000000000000000", nullptr},
  };
  for (const Case& c : cases) {
    auto encoded = Hex32(c.encoded);
    const auto point = Ed25519Verify::TryDecode(encoded);
    if (c.x == nullptr) {
      EXPECT_FALSE(point) << c.name;
      continue;
    }
    ASSERT_TRUE(point) << c.name;
    EXPECT_EQ(point->x, Hex32(c.x)) << c.name;
    // The top bit of the last byte belongs to x, so it is cleared before the comparison with y: e6
    // becomes 66 for the negated base point.
    encoded[31] &= 0x7f;
    EXPECT_EQ(point->y, encoded) << c.name;
  }
}

}  // namespace
}  // namespace zarnovel::core
