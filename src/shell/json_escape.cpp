/*
 * Both public functions share one appending routine, so quoted and unquoted texts are escaped
 * alike.
 */
#include "shell/json_escape.hpp"

namespace zarnovel {
namespace {

void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : s) {
    // char may be signed; without this cast, bytes from 0x80 up could count as below 0x20 and be
    // escaped.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
}

}  // namespace

std::string JsonEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  AppendEscaped(out, s);
  return out;
}

std::string JsonQuote(std::string_view s) {
  std::string out;
  // Two more than in JsonEscape, for the quotes; the text may still grow past it.
  out.reserve(s.size() + 10);
  out.push_back('"');
  AppendEscaped(out, s);
  out.push_back('"');
  return out;
}

}  // namespace zarnovel
