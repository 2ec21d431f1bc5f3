#pragma once
#include <string_view>

namespace zarnovel::testkit {

// Whole-text match against a small pattern: '9' is one decimal digit, '+' one or
// more of them, 'x' one lower-case hexadecimal digit; anything else stands for itself.
// (std::regex trips GCC 12's flow analysis in sanitizer builds.)
bool Kalip(std::string_view s, std::string_view pattern);

}  // namespace zarnovel::testkit
