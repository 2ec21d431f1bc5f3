#pragma once
// Turning a relative file path (as a manifest lists it) into the path part of
// an address. Every piece between "/" is percent-encoded on its own, so a name
// with a space, "#", "?" or "%" reaches the server as that name and not as a
// fragment, a query or another escape.

#include <string>
#include <string_view>

namespace zarnovel::platform {

// Keeps letters, digits, "-", ".", "_", "~" and "+" and the "/" between pieces;
// every other byte becomes "%" and two upper-case hex digits.
std::string EncodeUrlPath(std::string_view path);

}  // namespace zarnovel::platform
