/*
 * Converts text between UTF-8, UTF-16 and UTF-32 one code point at a time. The whole-string
 * functions take code points from NextCodePoint, which moves the caller's position forward, from
 * ForEachUtf16 or straight from the input, and append them to the output. Bad input turns into
 * U+FFFD on the way and is not reported to the caller. Nothing is kept between calls.
 */
#include "platform/utf8.hpp"

#include <cstdint>

namespace zarnovel::text {
namespace {

// Plain char may be signed; without the cast a byte such as 0xC3 could turn negative and fail the
// range tests in NextCodePoint.
unsigned char Byte(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// Calls `f(cp)` for every code point of the UTF-16 text; lone surrogates give U+FFFD.
template <typename F>
void ForEachUtf16(std::u16string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t u = s[i];
    if (IsHighSurrogate(u) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      f(0x10000 + ((u - 0xD800) << 10) + (char32_t{s[i + 1]} - 0xDC00));
      ++i;
    } else {
      f(IsSurrogate(u) ? kReplacement : u);
    }
  }
}

}  // namespace

// Does no checking of its own: `cp` must be at most U+10FFFF, which what NextCodePoint returns
// satisfies.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp > 0xFFFF) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

char32_t NextCodePoint(std::string_view s, std::size_t& pos) {
  const unsigned char b0 = Byte(s, pos++);
  if (b0 < 0x80) return b0;

  int more = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80;  // allowed range of the first continuation byte
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    more = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    more = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    more = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return kReplacement;
  }

  for (int k = 0; k < more; ++k) {
    // Text that ends inside a sequence gives one replacement for all the bytes already consumed.
    if (pos >= s.size()) return kReplacement;
    const unsigned char b = Byte(s, pos);
    if (b < lo || b > hi) return kReplacement;  // the offending byte starts the next sequence
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++pos;
    // The narrowed range applies to the first continuation byte alone; later ones may be anything
    // in 80..BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (IsSurrogate(cp) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) AppendUtf16(out, NextCodePoint(utf8, pos));
  return out;
}

std::u32string ToUtf32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) out.push_back(NextCodePoint(utf8, pos));
  return out;
}

std::string FromUtf16(std::u16string_view utf16) {
  std::string out;
  // Only a starting size: one unit can need three bytes, so the string may still grow.
  out.reserve(utf16.size());
  ForEachUtf16(utf16, [&](char32_t cp) { AppendUtf8(out, cp); });
  return out;
}

std::string FromUtf32(std::u32string_view utf32) {
  std::string out;
  out.reserve(utf32.size());
  for (char32_t cp : utf32) AppendUtf8(out, cp);
  return out;
}

std::string ValidUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // Decoding and encoding again leaves good text unchanged, while 41 FF 42 becomes 41 EF BF BD 42.
  for (std::size_t pos = 0; pos < utf8.size();) AppendUtf8(out, NextCodePoint(utf8, pos));
  return out;
}

}  // namespace zarnovel::text
