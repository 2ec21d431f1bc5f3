#pragma once
// Text a client sent (a file name, a content type) made safe to print on the
// server's console: nothing in it can move the cursor, clear the screen or start
// a line of its own.

#include <string>
#include <string_view>

namespace zarnovel::pack {

// C-style escapes for what a terminal would act on: \n, \r, \t, \\ and \xHH for
// the other C0 controls, DEL and bytes that are not UTF-8; \u00HH for the C1
// controls written in UTF-8. Everything else, non-ASCII text included, is
// copied unchanged.
std::string ConsoleEscape(std::string_view text);

}  // namespace zarnovel::pack
