#include "pack/console_escape.hpp"

#include <cstdio>

#include "shell/text.hpp"

namespace zarnovel::pack {
namespace {

void AppendHex(std::string& out, const char* prefix, unsigned value) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%s%02X", prefix, value & 0xFF);
  out += hex;
}

}  // namespace

std::string ConsoleEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      if (c == '\n')
        out += "\\n";
      else if (c == '\r')
        out += "\\r";
      else if (c == '\t')
        out += "\\t";
      else if (c == '\\')
        out += "\\\\";
      else if (c < 0x20 || c == 0x7F)
        AppendHex(out, "\\x", c);
      else
        out += static_cast<char>(c);
      continue;
    }
    std::size_t next = i;
    const char32_t cp = text::NextCodePoint(text, next);
    if (cp == text::kReplacement && text.substr(i, 3) != "\xEF\xBF\xBD") {
      // Not UTF-8: a lone byte an 8-bit terminal could read as a control.
      for (; i < next; ++i) AppendHex(out, "\\x", static_cast<unsigned char>(text[i]));
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9F)
      AppendHex(out, "\\u00", static_cast<unsigned>(cp));
    else
      out.append(text.substr(i, next - i));
    i = next;
  }
  return out;
}

}  // namespace zarnovel::pack
