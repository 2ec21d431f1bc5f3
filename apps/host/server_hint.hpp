#pragma once
// The host's word when no package server answers. The update check's own line
// carries only the network library's text; a newcomer needs the address that
// was tried and how to put a server there.

#include <optional>
#include <string>
#include <string_view>

namespace zarnovel::host {

// For the update check's console line `line`, the host's hint when it says
// that nothing answered at `paketBaseUrl`; nothing for every other line. A
// server on this machine gets the command that serves a tree there.
std::optional<std::string> ServerHint(std::string_view line, std::string_view paketBaseUrl);

// For the signature check's console line `line`, the host's hint when the
// manifest's signature does not hold with `trustedKey` (the key this build
// trusts): the tree is signed by another key, and how to get a host that
// trusts it; nothing for every other line.
std::optional<std::string> SignatureHint(std::string_view line, std::string_view trustedKey);

}  // namespace zarnovel::host
