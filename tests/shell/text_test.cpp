/*
 * Table-driven checks of the text helpers: conversion between UTF-8, UTF-16 and UTF-32, lengths
 * and cuts in UTF-16 units, white space, character classes, case mapping, and parsing and
 * formatting of numbers. Malformed text is not rejected but turned into U+FFFD, also by helpers
 * that take UTF-8 and do something else, such as CutUtf16 and ToLowerInvariant. Failed number
 * parsing gives an empty optional. The functions are called directly, with no platform or frames,
 * and the loops print the input so that a failing row can be found.
 */
#include "shell/text.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zarnovel::text {
namespace {

TEST(TextUtf8, DecodesIllFormedInputToReplacementsPerMaximalSubpart) {
  struct Case {
    std::string input;
    std::u32string expected;
  };
  // One U+FFFD stands for the longest run of bytes that could still begin a valid sequence. E2 82
  // is such a beginning and gives one. In E0 80 AF the 80 may not follow E0, so E0 is replaced
  // alone and the two stray bytes after it give one each.
  const std::vector<Case> cases = {
      {"a\xC3\xA7", U"aç"},
      {"\xF0\x9F\x98\x80", U"😀"},
      {"\xEF\xBF\xBD", U"\uFFFD"},                        // a real replacement character
      {"\xC3", U"\uFFFD"},                                // truncated at the end
      {"\xC3(", U"\uFFFD("},                              // the bad byte starts the next character
      {"\xE2\x82", U"\uFFFD"},                            // truncated three-byte sequence
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong lead byte
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80x", U"\uFFFDx"},                              // stray continuation byte
      {"\xFF\xFE", U"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUtf32(c.input), c.expected) << c.input;
    const std::string valid = ValidUtf8(c.input);
    // The repaired text must decode to the same code points as the raw input, which ties ValidUtf8
    // and ToUtf32 to the same replacement rule.
    EXPECT_EQ(ToUtf32(valid), c.expected) << c.input;
    EXPECT_EQ(FromUtf32(c.expected), valid) << c.input;
  }
}

TEST(TextUtf8, Utf16RoundTripReplacesLoneSurrogates) {
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00.
  EXPECT_EQ(ToUtf16("aç😀"), (std::u16string{u'a', u'ç', 0xD83D, 0xDE00}));
  EXPECT_EQ(FromUtf16(std::u16string{u'a', 0xD83D, 0xDE00}), "a😀");
  EXPECT_EQ(FromUtf16(std::u16string{0xD83D, u'x'}), "\uFFFDx");
  // The halves of a pair in the wrong order do not combine, so each is replaced by itself.
  EXPECT_EQ(FromUtf16(std::u16string{0xDE00, 0xD83D}), "\uFFFD\uFFFD");
  EXPECT_EQ(FromUtf16(std::u16string{u'x', 0xD83D}), "x\uFFFD");
}

TEST(TextUtf16, LengthAndCutCountUnitsAndNeverSplitACodePoint) {
  struct Case {
    std::string input;
    std::size_t limit;
    std::size_t length;
    std::string cut;
  };
  const std::vector<Case> cases = {
      {"", 3, 0, ""},
      {"abc", 0, 3, ""},
      {"abc", 2, 3, "ab"},
      {"abc", 10, 3, "abc"},
      {"çğışİ", 3, 5, "çğı"},  // two bytes each, one unit each
      {"a😀b", 1, 4, "a"},
      {"a😀b", 2, 4, "a"},  // the pair would straddle the limit: dropped whole
      {"a😀b", 3, 4, "a😀"},
      {"a😀b", 4, 4, "a😀b"},
      {"€😀", 2, 3, "€"},
      {"x\xFF", 5, 2, "x\uFFFD"},  // invalid input still gives valid output
  };
  for (const Case& c : cases) {
    // Length counts the units after conversion: "a😀b" is 1 + 2 + 1 = 4, though it takes six bytes,
    // and the bad byte in "x\xFF" counts as the one unit of its replacement.
    EXPECT_EQ(Utf16Length(c.input), c.length) << c.input;
    EXPECT_EQ(CutUtf16(c.input, c.limit), c.cut) << c.input << " / " << c.limit;
  }
}

TEST(TextWhiteSpace, UsesUnicodeWhiteSpace) {
  struct Case {
    std::string input;
    bool white;
    std::string trimmed;
  };
  // Empty text counts as white space for both functions, so a true result does not mean that a
  // blank was found.
  const std::vector<Case> cases = {
      {"", true, ""},
      {" \t\r\n\v\f", true, ""},
      {"\u00A0\u2003\u3000\u2028\u0085", true, ""},
      {"  a b  ", false, "a b"},
      {"\u00A0x\u3000", false, "x"},
      {"\u200Bx", false, "\u200Bx"},  // zero-width space is not white space
      {"ş", false, "ş"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWhiteSpace(std::string_view(c.input)), c.white) << c.input;
    EXPECT_EQ(IsNullOrWhiteSpace(c.input), c.white) << c.input;
    EXPECT_EQ(Trim(c.input), c.trimmed) << c.input;
  }
  EXPECT_TRUE(IsNullOrWhiteSpace(std::nullopt));
}

TEST(TextClasses, LetterOrDigitCoversUnicodeLettersAndDecimalDigits) {
  struct Case {
    char32_t cp;
    bool expected;
  };
  // Digits of other scripts count, such as the Arabic-Indic three, but a superscript two does not,
  // because it is a number character and not a decimal digit.
  for (const Case& c : {Case{U'a', true}, Case{U'Z', true}, Case{U'7', true}, Case{U'ş', true},
                        Case{U'ı', true}, Case{U'İ', true}, Case{U'ж', true}, Case{U'中', true},
                        Case{U'٣', true}, Case{U'.', false}, Case{U'-', false}, Case{U'_', false},
                        Case{U' ', false}, Case{U'²', false}, Case{U'😀', false}}) {
    EXPECT_EQ(IsLetterOrDigit(c.cp), c.expected) << static_cast<unsigned>(c.cp);
  }
}

TEST(TextCase, InvariantLowerCaseMapsPerCodePoint) {
  struct Case {
    std::string input;
    std::string lower;
  };
  const std::vector<Case> cases = {
      {"İSTANBUL", "istanbul"},  // İ (two bytes) becomes i (one byte): the text shrinks
      {"ILIK", "ilik"},          // no Turkish dotless rule in the invariant mapping
      {"ıi", "ıi"},
      {"ÇĞÖŞÜ", "çğöşü"},
      {"\u023A", "\u2C65"},  // two bytes become three: the text grows
      {"\u212A", "k"},       // Kelvin sign
      {"\U00010400", "\U00010428"},
      {"Token=Abc😀", "token=abc😀"},
      {"\xFF", "\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToLowerInvariant(std::string_view(c.input)), c.lower) << c.input;
    // The UTF-16 form keeps every unit where it was.
    const std::u16string in16 = ToUtf16(c.input);
    // Here lengths cannot shift as they do in UTF-8: U+023A and its lower case are one unit each,
    // and U+10400 maps from one surrogate pair to another.
    const std::u16string lower16 = ToLowerInvariant(std::u16string_view(in16));
    EXPECT_EQ(lower16.size(), in16.size()) << c.input;
    EXPECT_EQ(FromUtf16(lower16), c.lower) << c.input;
  }
}

TEST(TextCase, LowerCasedUtf16PositionsApplyToTheOriginal) {
  // What a masking pass does: find a key in the lower-cased copy, cut the original there.
  const std::u16string original = ToUtf16("İİ😀 AuthToken=eyJabc");
  const std::u16string lower = ToLowerInvariant(std::u16string_view(original));
  // The match is at unit 9: two for the İ letters, two for the emoji, one for the space and four
  // for "Auth". In UTF-8 each İ loses a byte when lowered, so the same cut would end two bytes
  // early, after "AuthTok".
  const std::size_t p = lower.find(u"token");
  ASSERT_NE(p, std::u16string::npos);
  EXPECT_EQ(FromUtf16(original.substr(0, p + 5)), "İİ😀 AuthToken");
}

TEST(TextCase, EqualsIgnoreCaseOrdinal) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  // The pair "i" and "İ" must differ here even though ToLowerInvariant maps İ to i, so this
  // function cannot be replaced by comparing lower-cased copies. The crash rows try the longer
  // text on either side, so a common prefix is not enough.
  const std::vector<Case> cases = {
      {"", "", true},
      {"Crash", "CRASH", true},
      {"crash", "crashx", false},
      {"crashx", "crash", false},
      {"çğü", "ÇĞÜ", true},
      {"i", "İ", false},
      {"paket", "packet", false},
      {"😀a", "😀A", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoreCaseOrdinal(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(TextNumbers, ParseInt32TakesOneSignAndDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<int> expected;
  };
  // The negative range reaches one further than the positive one, so 2147483648 is valid just with
  // a minus sign. Its expected value is written as a subtraction because 2147483648 does not fit
  // an int. The twenty-digit row exceeds 64 bits as well, so overflow has to be noticed while
  // digits are being added up.
  const Case cases[] = {
      {"300", 300},
      {" \t900\r\n", 900},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"--5", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"++5", std::nullopt},
      {"- 5", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-", std::nullopt},
      {"1e3", std::nullopt},
      {"0x1F", std::nullopt},
      {"1 2", std::nullopt},
      {"12.0", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt32(c.text), c.expected) << '"' << c.text << '"';
}

TEST(TextNumbers, RoundHalfEven) {
  struct Case {
    double v;
    long expected;
  };
  // Exact ties go to the even neighbour, so 1.5 and 2.5 both give 2, while 12.500001 is past the
  // tie and gives 13. NaN gives 0, and values beyond the range of long are clamped to its ends,
  // where a plain cast would be undefined.
  for (const Case& c :
       {Case{0.0, 0}, Case{0.5, 0}, Case{1.5, 2}, Case{2.5, 2}, Case{3.5, 4}, Case{-0.5, 0},
        Case{-1.5, -2}, Case{-2.5, -2}, Case{12.5, 12}, Case{12.500001, 13}, Case{12.4999, 12},
        Case{59.94, 60}, Case{119.88, 120}, Case{-7.6, -8}, Case{std::nan(""), 0},
        Case{1e30, LONG_MAX}, Case{-1e30, LONG_MIN},
        Case{std::numeric_limits<double>::infinity(), LONG_MAX}}) {
    EXPECT_EQ(RoundHalfEven(c.v), c.expected) << c.v;
  }
}

TEST(TextNumbers, FormatOneDecimalRoundsHalvesAwayFromZero) {
  struct Case {
    double v;
    const char* expected;
  };
  // Rounding follows the decimal digits as written, not the binary value: 0.95 and 9.95 are stored
  // slightly below the half, yet round up and carry into 1.0 and 10.0. It happens in one step, so
  // 1.44999 gives 1.4 and does not pass through 1.45. A negative value that rounds to zero loses
  // its sign, and large values are written out without an exponent.
  for (const Case& c : {
           Case{0.0, "0.0"},
           Case{12.5, "12.5"},
           Case{13107200 / 1024.0 / 1024.0, "12.5"},
           Case{0.05, "0.1"},
           Case{0.15, "0.2"},  // stored as 0.1499..., read as the decimal 0.15
           Case{0.25, "0.3"},
           Case{2.675, "2.7"},
           Case{1.44999, "1.4"},
           Case{0.95, "1.0"},
           Case{9.95, "10.0"},
           Case{99.96, "100.0"},
           Case{0.04, "0.0"},
           Case{0.000001, "0.0"},
           Case{5e-324, "0.0"},
           Case{1234567.0, "1234567.0"},
           Case{1e20, "100000000000000000000.0"},
           Case{-1.25, "-1.3"},
           Case{-0.04, "0.0"},
           Case{std::nan(""), "NaN"},
           Case{-std::numeric_limits<double>::infinity(), "-∞"},
       }) {
    EXPECT_EQ(FormatOneDecimal(c.v), c.expected) << c.v;
  }
}

}  // namespace
}  // namespace zarnovel::text
