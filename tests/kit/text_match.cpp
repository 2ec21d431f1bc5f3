/*
 * Matches a text against a small pattern in one pass from left to right, without backtracking.
 */
#include "kit/text_match.hpp"

namespace zarnovel::testkit {

bool Kalip(std::string_view s, std::string_view pattern) {
  std::size_t i = 0;
  const auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  for (const char p : pattern) {
    if (p == '9') {
      if (!digit(i)) return false;
      ++i;
    } else if (p == '+') {
      // The run of digits is taken whole, so a '9' right after '+' cannot match: "+9" fails on
      // "12".
      if (!digit(i)) return false;
      while (digit(i)) ++i;
    } else if (p == 'x') {
      if (i >= s.size() ||
          std::string_view("0123456789abcdef").find(s[i]) == std::string_view::npos)
        return false;
      ++i;
    } else {
      if (i >= s.size() || s[i] != p) return false;
      ++i;
    }
  }
  return i == s.size();
}

}  // namespace zarnovel::testkit
