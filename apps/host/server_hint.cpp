/*
 * Turns two kinds of console line into advice for whoever runs the host, recognising each by its
 * fixed opening text. A line that does not match yields nothing, and no state is kept between
 * calls. Only the server hint parses the address, because it needs the host and port to offer a
 * serve command for this machine.
 */
#include "server_hint.hpp"

#include "core/package/paket_imza.hpp"

namespace zarnovel::host {

namespace {

struct Address {
  std::string host;
  std::string port;
};

std::optional<Address> Parse(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  const std::string_view rest = url.substr(scheme + 3);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  Address a;
  const auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    a.host = authority.substr(0, colon);
    a.port = authority.substr(colon + 1);
  } else {
    a.host = authority;
    a.port = url.substr(0, scheme) == "https" ? "443" : "80";
  }
  return a;
}

}  // namespace

std::optional<std::string> ServerHint(std::string_view line, std::string_view paketBaseUrl) {
  // Both tests must hold, so a missing package with another cause gets no hint.
  if (!line.starts_with("[Paket] uzak paket yok (") ||
      line.find("ConnectionError") == std::string_view::npos)
    return std::nullopt;
  std::string hint = "[host] no package server answered at " + std::string(paketBaseUrl) +
                     "; the embedded build runs.";
  const auto a = Parse(paketBaseUrl);
  // An address without "://" parses to nothing and still gets the first sentence, without the
  // command.
  if (a && (a->host == "127.0.0.1" || a->host == "localhost" || a->host == "[::1]"))
    hint += " To serve updates there: build/bin/zarnovel-pack serve TREE --port " + a->port +
            " --api (TREE from zarnovel-pack publish), or run ./zv demo.";
  return hint;
}

std::optional<std::string> SignatureHint(std::string_view line, std::string_view trustedKey) {
  if (!line.starts_with("[PaketImza] imza GEÇERSİZ")) return std::nullopt;
  // This one comparison picks both the key's description and the private key named for publishing.
  const bool dev = trustedKey == core::PaketImza::GelistirmeAnahtari();
  return "[host] the package's signature does not hold with the key this build trusts (" +
         std::string(trustedKey) + (dev ? ", the development key" : "") +
         "): the tree is signed by another key (or changed after signing). Publish it with " +
         (dev ? std::string("keys/dev/private.pem") : std::string("this build's key")) +
         ", or build a host that trusts the tree's key: ZARNOVEL_PUBLIC_KEY=$(cat "
         "KEYS/public.b64) ./zv build release. zarnovel-pack verify --pubkey KEYS/public.b64 "
         "TREE checks a tree against a key.";
}

}  // namespace zarnovel::host
