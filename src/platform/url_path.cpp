/*
 * Copies the path byte by byte, writing whatever falls outside the kept set as an escape.
 */
#include "platform/url_path.hpp"

namespace zarnovel::platform {

std::string EncodeUrlPath(std::string_view path) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
    if (keep) {
      out += c;
    } else {
      // Where char is signed, a byte such as 0xC3 is negative and would index before kHex;
      // unsigned gives 12 and 3, "%C3".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

}  // namespace zarnovel::platform
