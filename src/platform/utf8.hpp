#pragma once
// UTF-8 decoding and encoding, for every layer: the shell's text helpers
// (shell/text.hpp) build on these, and the backends use them as they are.
//
// Invalid UTF-8 never throws: each ill-formed sequence decodes to U+FFFD (one
// replacement per maximal ill-formed subpart), so every text these return is
// valid UTF-8 even when the input was not.

#include <cstddef>
#include <string>
#include <string_view>

namespace zarnovel::text {

inline constexpr char32_t kReplacement = U'\uFFFD';

constexpr bool IsHighSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}
constexpr bool IsSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDFFF;
}
// Appends `cp` as one unit, or as a surrogate pair above U+FFFF.
void AppendUtf16(std::u16string& out, char32_t cp);

// --- Decoding and encoding ----------------------------------------------------

// Decodes the code point at `pos` and moves `pos` past it. An ill-formed sequence
// gives U+FFFD and moves past its maximal ill-formed subpart (at least one byte).
// Requires pos < s.size().
char32_t NextCodePoint(std::string_view s, std::size_t& pos);

// Appends `cp` as UTF-8; a surrogate or a value above U+10FFFF is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

std::u16string ToUtf16(std::string_view utf8);
std::u32string ToUtf32(std::string_view utf8);
// A lone surrogate (high without a following low, or a stray low) becomes U+FFFD.
std::string FromUtf16(std::u16string_view utf16);
std::string FromUtf32(std::u32string_view utf32);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view utf8);

}  // namespace zarnovel::text
