#include "pack/console_escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarnovel::pack {
namespace {

TEST(EscapeForConsole, KeepsPrintableTextAndEscapesWhatATerminalActsOn) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"ben.jpg", "ben.jpg"},
      {"düz metin ğüşiöç ışık", "düz metin ğüşiöç ışık"},
      {"a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("nul\0del\x7F", 8), "nul\\x00del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"\xC2\x9B"
       "31m",
       "\\u009b31m"},  // the one-byte CSI, written in UTF-8
      {"\x9B"
       "31m\xFF",
       "\\x9b31m\\xff"},                    // bytes that are not UTF-8
      {"cut\xE2\x82", "cut\\xe2\\x82"},     // a cut sequence
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},     // a written U+FFFD is text
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeForConsole(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace zarnovel::pack
