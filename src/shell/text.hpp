#pragma once
// Text helpers for UTF-8 strings whose rules were written for UTF-16 text.
//
// Every text in the shell is UTF-8 in a std::string. Several rules count
// "characters" as UTF-16 code units (cuts to 300 or 2,000 characters, positions
// while masking a log line, positions inside a JSON answer), so the helpers here
// count and cut in UTF-16 units of the decoded text and never split a code point.
//
// Invalid UTF-8 never throws: each ill-formed sequence decodes to U+FFFD (one
// replacement per maximal ill-formed subpart), so every text these helpers return
// is valid UTF-8 even when the input was not.
//
// White space, letter-or-digit and case come from ICU, one code point at a time:
//   - white space is the Unicode White_Space set (tab..carriage return, U+0085,
//     blanks, no-break spaces, U+2028/U+2029, ideographic space, ...);
//   - letter-or-digit is any letter category (Lu Ll Lt Lm Lo) or a decimal digit (Nd);
//   - lower-casing is the simple, culture-free mapping (İ becomes i, I becomes i,
//     ı stays ı), so the code-point count never changes, but the UTF-8 byte count
//     can (İ is two bytes, i is one). Code that lower-cases a copy and then uses
//     positions from the copy on the original works on UTF-16 text with
//     ToLowerInvariant(std::u16string_view), which keeps every unit position.
//
// Numbers: RoundHalfEven for "nearest integer, halves to even" (percentages,
// frame rates); FormatOneDecimal for the "0.0" format (12.5 MB, 0.8 KB);
// ParseInt32 for the "32-bit decimal integer, blanks and a sign allowed" that
// answers and call arguments carry.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace zarnovel::text {

// --- Counting and cutting in UTF-16 units -------------------------------------

// 1 for code points up to U+FFFF, 2 above.
constexpr std::size_t Utf16Units(char32_t cp) {
  return cp > 0xFFFF ? 2 : 1;
}

std::size_t Utf16Length(std::string_view utf8);

// The longest prefix of at most `maxUnits` UTF-16 units. A code point that would
// straddle the limit (the second half of a surrogate pair) is dropped whole, so
// the result may be one unit shorter than the limit.
std::string CutUtf16(std::string_view utf8, std::size_t maxUnits);

// --- Classes of characters ----------------------------------------------------

bool IsWhiteSpace(char32_t cp);
// True for empty text and for text made only of white space.
bool IsWhiteSpace(std::string_view utf8);
// True for no text, empty text and white space only.
bool IsNullOrWhiteSpace(const std::optional<std::string>& s);

// The text without leading and trailing white space.
std::string Trim(std::string_view utf8);

bool IsLetterOrDigit(char32_t cp);

// --- Case ---------------------------------------------------------------------

char32_t ToLowerInvariant(char32_t cp);
char32_t ToUpperInvariant(char32_t cp);

// Lower-cases every code point. Same code-point count; the byte count may change.
std::string ToLowerInvariant(std::string_view utf8);

// Lower-cases every code point and keeps every UTF-16 unit where it was: the
// result has exactly the input's length, so a position found in the copy is the
// same position in the original. (A mapping that would move a code point between
// the basic plane and a supplementary one leaves that code point unchanged; the
// Unicode simple mappings never do.) Lone surrogates are copied unchanged.
std::u16string ToLowerInvariant(std::u16string_view utf16);

// Ordinal comparison ignoring case: both sides are compared code point by code
// point after the invariant upper-case mapping, as ordinal-ignore-case does.
bool EqualsIgnoreCaseOrdinal(std::string_view a, std::string_view b);

// --- Numbers ------------------------------------------------------------------

// A 32-bit decimal integer: blanks (space, tab..carriage return) around it, at
// most one sign, then decimal digits only. Anything else gives nothing: no digits,
// a second sign ("--5", "+-5"), other characters ("1e3", "0x1F", "1 2"), or a value
// outside the 32-bit range.
std::optional<int> ParseInt32(std::string_view s);

// Nearest integer, halves to the even neighbour (0.5 -> 0, 1.5 -> 2, 12.5 -> 12).
// NaN gives 0; values beyond the range of long are clamped.
long RoundHalfEven(double v);

// One decimal, halves away from zero, a dot as separator, no group separators:
// 12.5 -> "12.5", 0.05 -> "0.1", 0.25 -> "0.3", 1234567.0 -> "1234567.0".
// The value is first taken to 15 significant digits, so 0.15 (stored as
// 0.1499999...) gives "0.2" as a reader of the decimal text expects.
// A negative value that rounds to zero gives "0.0"; NaN gives "NaN" and the
// infinities "∞" and "-∞".
std::string FormatOneDecimal(double v);

}  // namespace zarnovel::text
