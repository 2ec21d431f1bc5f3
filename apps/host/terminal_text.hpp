#pragma once
// Text on a terminal: its size, and lines fitted to it. Every text the host
// draws is counted in code points, which is what the terminal gives a column
// each for the letters, bars and marks the screens use.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarnovel::host {

struct TerminalSize {
  std::size_t columns = 100;
  std::size_t rows = 30;
};

// Stdout's size; the defaults above when stdout is no terminal.
TerminalSize StdoutSize();

// Columns the text takes.
std::size_t Width(std::string_view line);
// The line cut to `columns` (a line the terminal wraps could not be redrawn in place).
std::string Fit(std::string_view line, std::size_t columns);
// The text broken into lines of at most `columns`: at its own line breaks, and
// between words where a line would be longer; only a word longer than a whole
// line is cut inside. An empty text gives one empty line.
std::vector<std::string> Wrap(std::string_view text, std::size_t columns);

// Keys besides the characters typed: what the arrow and page keys send.
namespace keys {
constexpr int Escape = 0x1b;
constexpr int Up = 0x101;
constexpr int Down = 0x102;
constexpr int PageUp = 0x103;
constexpr int PageDown = 0x104;
}  // namespace keys

// Splits what the terminal sent into keys: characters, a lone Escape, and the
// sequences of the arrow and page keys; other sequences are dropped whole.
std::vector<int> ReadKeys(std::string_view input);

}  // namespace zarnovel::host
