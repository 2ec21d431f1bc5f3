#pragma once
// Text from a client, made safe to print on one console line.

#include <string>
#include <string_view>

namespace zarnovel::pack {

// `text` with every byte that a terminal would act on (C0 and C1 controls, DEL),
// every byte that is not part of valid UTF-8, and the backslash written as an
// escape ("\x1b", "\u0085", "\\"); printable UTF-8 stays as it is. The result
// holds no line break, so it can never start a console line of its own.
std::string EscapeForConsole(std::string_view text);

}  // namespace zarnovel::pack
