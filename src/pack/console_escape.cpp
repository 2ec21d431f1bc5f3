/*
 * Walks the text one code point at a time, with the decoder moving the position, and copies,
 * doubles or hex-escapes each step's bytes.
 */
#include "pack/console_escape.hpp"

#include "platform/utf8.hpp"

namespace zarnovel::pack {

std::string EscapeForConsole(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // \xHH for a byte, \uHHHH for a code point.
  const auto escape = [&out](char kind, unsigned value) {
    static constexpr char kHex[] = "0123456789abcdef";
    const int digits = kind == 'x' ? 2 : 4;
    out += '\\';
    out += kind;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t code = text::NextCodePoint(text, pos);
    const std::string_view raw = text.substr(start, pos - start);
    // The replacement code also comes from a genuine U+FFFD in the text, so the raw bytes decide:
    // EF BF BD is copied as it is.
    if (code == text::kReplacement && raw != "\xEF\xBF\xBD") {
      // Not UTF-8: each byte as it came.
      for (const char byte : raw) escape('x', static_cast<unsigned char>(byte));
    } else if (code == '\\') {
      out += "\\\\";
    } else if (code < 0x20 || code == 0x7F) {
      escape('x', static_cast<unsigned>(code));
    } else if (code >= 0x80 && code <= 0x9F) {
      escape('u', static_cast<unsigned>(code));
    } else {
      out.append(raw);
    }
  }
  return out;
}

}  // namespace zarnovel::pack
