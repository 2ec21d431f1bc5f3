/*
 * Measures, cuts and wraps UTF-8 text for a terminal, and turns the bytes a terminal sent into key
 * codes. Widths count code points: Width and Fit step through the bytes with text::NextCodePoint,
 * while Wrap decodes the whole text to UTF-32, splits it at newlines and hands each line to
 * WrapLine, which appends the finished pieces to Wrap's output. No function here keeps state
 * between calls.
 */
#include "terminal_text.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include "shell/text.hpp"

namespace zarnovel::host {

TerminalSize StdoutSize() {
  TerminalSize size;
  winsize w{};
  // A size of zero means the terminal does not know it, so a zero never replaces a default.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) {
    size.columns = w.ws_col;
    if (w.ws_row > 0) size.rows = w.ws_row;
  }
  return size;
}

std::size_t Width(std::string_view line) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < line.size(); ++count) text::NextCodePoint(line, pos);
  return count;
}

std::string Fit(std::string_view line, std::size_t columns) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    // Tested before the next code point is read: the cut never splits one, and a line of exactly
    // `columns` comes back whole.
    if (count == columns) return std::string(line.substr(0, pos));
    text::NextCodePoint(line, pos);
    ++count;
  }
  return std::string(line);
}

namespace {

// One line of the text (no line breaks in it) wrapped into `out`. The blanks
// between words stay as they are, except where the line breaks; the blanks
// that indent the line stay on its first piece.
void WrapLine(const std::u32string& line, std::size_t columns, std::vector<std::string>& out) {
  std::u32string current;
  bool first = true;
  auto push = [&] {
    out.push_back(text::FromUtf32(current));
    current.clear();
    first = false;
  };
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t gapStart = i;
    while (i < line.size() && line[i] == U' ') ++i;
    const std::size_t wordStart = i;
    while (i < line.size() && line[i] != U' ') ++i;
    if (wordStart == i) break;  // blanks at the end
    std::u32string word = line.substr(wordStart, i - wordStart);
    const std::u32string gap =
        current.empty() && !first ? U"" : line.substr(gapStart, wordStart - gapStart);
    // With 10 columns, "merhaba dünya" needs 7 + 1 + 5 = 13, so the second word starts a new piece
    // and its blank is dropped.
    if (current.size() + gap.size() + word.size() <= columns) {
      current += gap + word;
      continue;
    }
    if (!current.empty()) push();
    while (word.size() > columns) {
      current = word.substr(0, columns);
      push();
      word.erase(0, columns);
    }
    current = word;
  }
  // `first` is still true when nothing was pushed, so an empty or all-blank line still gives one
  // empty piece.
  if (!current.empty() || first) push();
}

}  // namespace

std::vector<std::string> Wrap(std::string_view text, std::size_t columns) {
  std::vector<std::string> out;
  // With zero columns the cutting loop in WrapLine would erase nothing and never end.
  if (columns == 0) columns = 1;
  const std::u32string all = text::ToUtf32(text);
  std::size_t start = 0;
  while (true) {
    std::size_t end = all.find(U'\n', start);
    std::u32string line = all.substr(start, end == std::u32string::npos ? end : end - start);
    if (!line.empty() && line.back() == U'\r') line.pop_back();
    WrapLine(line, columns, out);
    if (end == std::u32string::npos) break;
    start = end + 1;
  }
  return out;
}

std::vector<int> ReadKeys(std::string_view input) {
  std::vector<int> out;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c != '\033') {
      out.push_back(static_cast<unsigned char>(c));
      continue;
    }
    if (i + 1 >= input.size() || (input[i + 1] != '[' && input[i + 1] != 'O')) {
      out.push_back(keys::Escape);
      continue;
    }
    // A sequence: ESC [ or ESC O, parameters, one final byte.
    const std::size_t begin = i + 2;
    std::size_t end = begin;
    while (end < input.size() && !(input[end] >= '@' && input[end] <= '~')) ++end;
    const std::string_view body = input.substr(begin, end < input.size() ? end - begin + 1 : 0);
    if (body == "A")
      out.push_back(keys::Up);
    else if (body == "B")
      out.push_back(keys::Down);
    else if (body == "5~")
      out.push_back(keys::PageUp);
    else if (body == "6~")
      out.push_back(keys::PageDown);
    // `end` is the final byte, which the loop's ++i steps past; an unfinished sequence ends the
    // loop.
    i = end;
  }
  return out;
}

}  // namespace zarnovel::host
