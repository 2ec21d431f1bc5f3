/*
 * Checks the support answer code from both sides: AnswerCode has to reproduce fixed codes for
 * known inputs, and AnswerCodeMatches has to accept a typed code only with the secret, challenge
 * and install id it belongs to. Both tests walk a table and name the failing row through
 * SCOPED_TRACE.
 */
#include "pack/answer_code.hpp"

#include <gtest/gtest.h>

#include "pack/signing_key.hpp"

namespace zarnovel::pack {
namespace {

// Expected values computed independently (Python's hmac and base64 modules).
TEST(AnswerCode, KnownAnswers) {
  struct Case {
    const char* secret;
    const char* challenge;
    const char* installId;
    const char* code;
  };
  const Case cases[] = {
      {"gizli", "1234", "0123456789abcdef0123456789abcdef", "46225XOM"},
      {"another secret", "0007", "ffeeddccbbaa99887766554433221100", "LPZJYNHJ"},
      // The agent may copy the install id in capitals or with blanks around.
      {"gizli", " 1234 ", "0123456789ABCDEF0123456789ABCDEF ", "46225XOM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string code = AnswerCode(c.secret, c.challenge, c.installId);
    EXPECT_EQ(code, c.code);
    // What the support screen's input accepts: at most 16 letters or digits.
    EXPECT_LE(code.size(), 16u);
    // The cast matters: std::isalnum is undefined for a negative value, which a plain char can
    // hold.
    for (char ch : code) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)));
  }
}

TEST(AnswerCode, MatchesOnlyItsOwnChallengeInstallAndSecret) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* secret;
    const char* challenge;
    std::string installId;
    const char* typed;
    bool matches;
  };
  // Each refused row changes one thing from the first. Blanks and small letters are forgiven, but
  // 46225XO, one character short, does not pass as a prefix. With an empty secret the match is
  // simply false, while AnswerCode throws.
  const Case cases[] = {
      {"gizli", "1234", id, "46225XOM", true},
      {"gizli", "1234", id, " 46225xom ", true},
      {"gizli", "1235", id, "46225XOM", false},
      {"gizli", "1234", "0123456789abcdef0123456789abcdee", "46225XOM", false},
      {"gizlii", "1234", id, "46225XOM", false},
      {"gizli", "1234", id, "46225XO", false},
      {"gizli", "1234", id, "", false},
      {"", "1234", id, "46225XOM", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.secret) + "/" + c.challenge + "/" + c.typed);
    EXPECT_EQ(AnswerCodeMatches(c.secret, c.challenge, c.installId, c.typed), c.matches);
  }
  EXPECT_THROW(AnswerCode("", "1234", id), PackError);
}

}  // namespace
}  // namespace zarnovel::pack
