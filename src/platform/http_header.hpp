#pragma once
// One line of an HTTP answer's header block as the client library hands it
// over (line end included). Kept apart from the transfer code so the reading
// of what a server sends can be tested and fuzzed on its own.

#include <string>
#include <string_view>

namespace zarnovel::platform {

struct HeaderLine {
  enum class Kind {
    Status,  // "HTTP/..." : a new answer begins (after a 1xx or a redirect)
    End,     // the blank line that ends one answer's headers
    Field,   // "Name: value", both trimmed of blanks
    Other,   // anything else (a line without a colon): ignored
  };
  Kind kind = Kind::Other;
  std::string name;   // Field only
  std::string value;  // Field: the value; Status: the whole status line
};

HeaderLine ParseHeaderLine(std::string_view raw);

// `text` without leading and trailing blanks, tabs and line ends.
std::string_view TrimHttpBlanks(std::string_view text);

// An HTTP token (a method or a header name): one or more of RFC 9110's tchar.
bool IsHttpToken(std::string_view text);
// Header names compare without regard to ASCII case.
bool HttpNamesEqual(std::string_view a, std::string_view b);

}  // namespace zarnovel::platform
