/*
 * Checks the SHA-256 and SHA-512 functions and the hex writer against known digests held in one
 * table. That table feeds the one-shot functions directly, and the tests of the stateful hash
 * object pick entries from it by index. The stateful tests cover input split into pieces, reuse
 * after a digest is taken, and a move in the middle of a message.
 */
#include "platform/digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarnovel {
namespace {

// FIPS 180-4 example messages and their digests.
struct Known {
  std::string message;
  const char* sha256;
  const char* sha512;
};

// Order matters: the tests below use index 0 for the empty message, 1 for "abc" and 3 for the
// million letters.
const Known kKnown[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c335"
     "96fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

TEST(Digest, KnownMessages) {
  for (const Known& k : kKnown) {
    SCOPED_TRACE(k.message.substr(0, 20));
    EXPECT_EQ(Sha256Hex(k.message), k.sha256);
    EXPECT_EQ(HexLower(Sha256Of(k.message)), k.sha256);
    EXPECT_EQ(HexLower(Sha512(k.message)), k.sha512);
  }
}

// Pieces of any size, including empty ones and block boundaries, give the
// digest of the whole; Final starts the next hash afresh.
TEST(Digest, IncrementalMatchesOneShot) {
  const std::string& whole = kKnown[3].message;
  // SHA-256 works on 64-byte blocks and its padding needs at least 9 bytes, so 55 bytes still fit
  // one block while 56 spill into a second. 999999 leaves a last piece of one byte.
  for (std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 4096u, 999999u}) {
    SCOPED_TRACE(piece);
    Sha256 hash;
    for (std::size_t at = 0; at < whole.size(); at += piece) {
      hash.Update(std::string_view(whole).substr(at, piece));
      hash.Update(nullptr, 0);
    }
    EXPECT_EQ(HexLower(hash.Final()), kKnown[3].sha256);
    hash.Update("abc", 3);
    EXPECT_EQ(HexLower(hash.Final()), kKnown[1].sha256);
    EXPECT_EQ(HexLower(hash.Final()), kKnown[0].sha256);
  }
}

TEST(Digest, MovedHashKeepsItsState) {
  Sha256 first;
  first.Update("ab");
  Sha256 second = std::move(first);
  // The digest of "abc" comes out only if the "ab" taken in before the move came along.
  second.Update("c");
  EXPECT_EQ(HexLower(second.Final()), kKnown[1].sha256);
}

TEST(Digest, HexLowerWritesEveryByte) {
  const std::uint8_t bytes[] = {0x00, 0x09, 0x0a, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(HexLower(bytes), "00090a7f80abff");
  EXPECT_EQ(HexLower({}), "");
}

}  // namespace
}  // namespace zarnovel
