#pragma once
// The shell's own piece of the picture addresses, beside the game's helpers in
// zarnovel/avatar_catalog.hpp.

#include <string>
#include <string_view>

namespace zarnovel::avatar {

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - _ . ~),
// byte by byte of the UTF-8 text, with capital hex digits.
std::string EscapeUriData(std::string_view value);

}  // namespace zarnovel::avatar
