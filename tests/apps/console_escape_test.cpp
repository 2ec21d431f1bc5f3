#include "pack/console_escape.hpp"

#include <gtest/gtest.h>

namespace zarnovel::pack {
namespace {

TEST(ConsoleEscape, NothingATerminalActsOnGetsThroughRaw) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"ben.jpg", "ben.jpg"},
      {"gül ışık.png", "gül ışık.png"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {std::string("nul\0del\x7F", 8), "nul\\x00del\\x7F"},
      {"back\\slash", "back\\\\slash"},
      {"\xC2\x9B"
       "31m",
       "\\u009B31m"},  // C1 CSI written in UTF-8
      {"\x9B"
       "31m\xFF",
       "\\x9B31m\\xFF"},  // bytes that are not UTF-8
      {"cut\xE2\x82", "cut\\xE2\\x82"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a written U+FFFD is text
  };
  for (const auto& c : cases) EXPECT_EQ(ConsoleEscape(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace zarnovel::pack
