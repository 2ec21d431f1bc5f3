/*
 * Counts, cuts, trims, classifies and case-maps UTF-8 text one code point at a time, and converts
 * between numbers and text. The UTF-8 loops have no increment of their own: NextCodePoint decodes
 * at the position and moves it on, so a pass must call it once per text. Character classes and
 * case mappings come from ICU, and the string overloads build on the single-code-point ones.
 * Nothing is kept between calls.
 */
#include "shell/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zarnovel::text {

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < utf8.size();) units += Utf16Units(NextCodePoint(utf8, pos));
  return units;
}

std::string CutUtf16(std::string_view utf8, std::size_t maxUnits) {
  std::string out;
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t cp = NextCodePoint(utf8, pos);
    units += Utf16Units(cp);
    // The units are added before this test and the code point is written after it, so one that
    // crosses the limit is left out whole. With a limit of 2, "a" followed by U+1F600 counts 1,
    // then 3, and gives "a".
    if (units > maxUnits) break;
    AppendUtf8(out, cp);
  }
  return out;
}

bool IsWhiteSpace(char32_t cp) {
  return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

bool IsWhiteSpace(std::string_view utf8) {
  for (std::size_t pos = 0; pos < utf8.size();) {
    if (!IsWhiteSpace(NextCodePoint(utf8, pos))) return false;
  }
  return true;
}

bool IsNullOrWhiteSpace(const std::optional<std::string>& s) {
  return !s || IsWhiteSpace(*s);
}

std::string Trim(std::string_view utf8) {
  // begin at utf8.size() means nothing but white space so far; end follows the last other
  // character. " a b " ends with begin 1 and end 4, while a blank text leaves end at 0.
  std::size_t begin = utf8.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t at = pos;
    if (!IsWhiteSpace(NextCodePoint(utf8, pos))) {
      if (begin == utf8.size()) begin = at;
      end = pos;
    }
  }
  if (begin >= end) return {};
  return ValidUtf8(utf8.substr(begin, end - begin));
}

bool IsLetterOrDigit(char32_t cp) {
  return u_isalnum(static_cast<UChar32>(cp)) != 0;
}

char32_t ToLowerInvariant(char32_t cp) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

char32_t ToUpperInvariant(char32_t cp) {
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp)));
}

std::string ToLowerInvariant(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    AppendUtf8(out, ToLowerInvariant(NextCodePoint(utf8, pos)));
  }
  return out;
}

std::u16string ToLowerInvariant(std::u16string_view utf16) {
  std::u16string out(utf16);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char32_t u = out[i];
    if (IsHighSurrogate(u) && i + 1 < out.size() && IsLowSurrogate(out[i + 1])) {
      // U+10400 arrives as D801 DC00: 0x10000 + (1 << 10) + 0. Its lower case U+10428 is again two
      // units, so both are overwritten in place.
      const char32_t cp = 0x10000 + ((u - 0xD800) << 10) + (char32_t{out[i + 1]} - 0xDC00);
      const char32_t lower = ToLowerInvariant(cp);
      if (lower > 0xFFFF) {
        std::u16string pair;
        AppendUtf16(pair, lower);
        out[i] = pair[0];
        out[i + 1] = pair[1];
      }
      ++i;
    } else if (!IsSurrogate(u)) {
      const char32_t lower = ToLowerInvariant(u);
      if (lower <= 0xFFFF && !IsSurrogate(lower)) out[i] = static_cast<char16_t>(lower);
    }
  }
  return out;
}

bool EqualsIgnoreCaseOrdinal(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (ToUpperInvariant(NextCodePoint(a, i)) != ToUpperInvariant(NextCodePoint(b, j))) {
      return false;
    }
  }
  // A common prefix is not enough: "ab" against "abc" stops with j at 2 of 3. The positions move
  // separately because equal letters can differ in bytes: ı (two) and i (one) both map to I.
  return i == a.size() && j == b.size();
}

std::optional<int> ParseInt32(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Digits only from here: from_chars would take a second minus sign itself.
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  // 64 bits let -2147483648 be read as 2147483648 and negated before the range check; a digit run
  // too long even for that comes back as an error.
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative) value = -value;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(value);
}

long RoundHalfEven(double v) {
  if (std::isnan(v)) return 0;
  // With floor, diff is not negative even for negative input, and an exact half moves up only from
  // an odd floor: -2.5 has floor -3 and becomes -2, while 2.5 has floor 2 and stays.
  double r = std::floor(v);
  const double diff = v - r;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // Clamp before the cast: converting a double outside the range of long is undefined. Infinities
  // make diff NaN, skip the rounding step and are caught here.
  if (r >= kLimit) return LONG_MAX;
  if (r < -kLimit) return LONG_MIN;
  return static_cast<long>(r);
}

std::string FormatOneDecimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "∞" : "-∞";

  // Fifteen significant digits, correctly rounded, independent of the locale:
  // "-d.dddddddddddddde+XX".
  constexpr int kDigits = 15;
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                                 std::chars_format::scientific, kDigits - 1);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  const bool negative = !sci.empty() && sci[0] == '-';
  std::string digits;
  std::size_t i = negative ? 1 : 0;
  for (; i < sci.size() && sci[i] != 'e'; ++i) {
    if (sci[i] >= '0' && sci[i] <= '9') digits.push_back(sci[i]);
  }
  int exponent = 0;
  if (i < sci.size()) {
    const char* first = sci.data() + i + 1;
    if (*first == '+') ++first;
    std::from_chars(first, sci.data() + sci.size(), exponent);
  }

  // Digit k has the weight 10^(exponent - k); keep those down to tenths, so the
  // kept digits spell the value times ten as an integer.
  const int keep = exponent + 2;
  // 12.5 has exponent 1, so keep is 3 and tenths is "125". 0.05 has exponent -2 and keep 0: no
  // digit is kept, but the first dropped one is 5 and rounds up to "1". For 0.001 keep is negative
  // and tenths stays empty.
  std::string tenths;
  if (keep >= kDigits) {
    tenths = digits + std::string(static_cast<std::size_t>(keep - kDigits), '0');
  } else if (keep >= 0) {
    tenths = digits.substr(0, static_cast<std::size_t>(keep));
    if (digits[static_cast<std::size_t>(keep)] >= '5') {
      // Halves and above go away from zero: add one to the kept digits.
      std::size_t k = tenths.size();
      while (k > 0 && tenths[k - 1] == '9') tenths[--k] = '0';
      // The carry ran off the front: 9.96 keeps "99", turns it into "00" and then "100", which
      // prints as 10.0.
      if (k == 0) {
        tenths.insert(tenths.begin(), '1');
      } else {
        ++tenths[k - 1];
      }
    }
  }
  const auto nonZero = tenths.find_first_not_of('0');
  if (nonZero == std::string::npos) return "0.0";
  tenths.erase(0, std::min(nonZero, tenths.size() - 1));
  // 0.3 leaves only "3"; the padding to "03" puts a digit before the dot.
  if (tenths.size() < 2) tenths.insert(tenths.begin(), '0');

  std::string out = negative ? "-" : "";
  out.append(tenths, 0, tenths.size() - 1);
  out.push_back('.');
  out.push_back(tenths.back());
  return out;
}

}  // namespace zarnovel::text
