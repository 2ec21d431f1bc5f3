/*
 * Checks the Base64 encoder and decoder against fixed pairs, against each other, and on text the
 * decoder must refuse. The decoder is strict: it repairs nothing and says why it refused.
 */
#include "platform/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarnovel {
namespace {

std::string AsText(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Lengths 0 to 6 cover each remainder by 3, hence no, two and one padding characters.
TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  for (const Case& c :
       {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
        Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(Base64Encode(std::string_view(c.plain)), c.encoded);
    const auto decoded = Base64Decode(c.encoded);
    ASSERT_TRUE(decoded) << c.encoded;
    EXPECT_EQ(AsText(*decoded), c.plain);
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::vector<std::uint8_t> all(256);
  // Values fall from 255, so only the 256-byte round includes 0.
  for (int i = 0; i < 256; ++i)
    all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
  // These leave 2, 0 and 1 bytes over after whole groups of three.
  for (std::size_t size : {254u, 255u, 256u}) {
    const std::vector<std::uint8_t> bytes(all.begin(), all.begin() + static_cast<long>(size));
    const std::string text = Base64Encode(bytes);
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
        std::string::npos);
    EXPECT_EQ(Base64Decode(text), bytes) << size;
  }
}

TEST(Base64, MalformedTextIsRefusedWithAReason) {
  // In "Zh==" the h is 33, binary 100001, whose low four bits belong to no byte and must be zero;
  // "Zg==" with 32 passes.
  for (const char* text : {
           "Zg",          // not whole groups
           "Zm9vY",       // not whole groups
           "Zm9v\n",      // white space is the caller's to trim
           " Zm9v",       //
           "Zm 9v",       //
           "Zm9-",        // URL-safe alphabet is another format
           "Zm9_",        //
           "Zg==Zg==",    // padding before the end
           "Z===",        // too much padding
           "====",        //
           "Zh==",        // bits left over under the padding
           "Zm9=",        //
           "Zm\xC3\xA9",  // non-ASCII
       }) {
    std::string error;
    EXPECT_FALSE(Base64Decode(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  // The explicit length keeps the NUL as a fourth character; the error argument may be omitted.
  EXPECT_FALSE(Base64Decode(std::string("Zm9\0", 4)));
}

}  // namespace
}  // namespace zarnovel
