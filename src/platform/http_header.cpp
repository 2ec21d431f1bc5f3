/*
 * Sorts the lines of an HTTP answer's header block into kinds, trimming each one first so that a
 * bare line end reads as the blank closing line, and checks and compares header names.
 */
#include "platform/http_header.hpp"

#include <algorithm>

namespace zarnovel::platform {

std::string_view TrimHttpBlanks(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

HeaderLine ParseHeaderLine(std::string_view raw) {
  const std::string_view line = TrimHttpBlanks(raw);
  HeaderLine out;
  // Tested before the colon search, because a status line's reason phrase may hold a colon too.
  if (line.starts_with("HTTP/")) {
    out.kind = HeaderLine::Kind::Status;
    out.value = std::string(line);
  } else if (line.empty()) {
    out.kind = HeaderLine::Kind::End;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Only the first colon splits: "Host: a:80" gives the name "Host" and the value "a:80".
    out.kind = HeaderLine::Kind::Field;
    out.name = std::string(TrimHttpBlanks(line.substr(0, colon)));
    out.value = std::string(TrimHttpBlanks(line.substr(colon + 1)));
  }
  return out;
}

namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool IsHttpToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

bool HttpNamesEqual(std::string_view a, std::string_view b) {
  // The sizes must match first, since std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

}  // namespace zarnovel::platform
