// Prints the package store's SHA-256 of a file, the way `sha256sum` would, so
// run.sh can time it against `openssl dgst -sha256` on the same file. It runs
// the store's own digest (PaketDepo::Sha256 without its console line, since no
// engine runs here) and says why when the file cannot be read.
#include <cstdio>
#include <string>

#include "core/package/paket_depo.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zarnovel-bench-sha256 FILE\n");
    return 2;
  }
  std::string error;
  const auto hex = zarnovel::core::PaketDepo::DosyaSha256(argv[1], error);
  if (!hex) {
    std::fprintf(stderr, "zarnovel-bench-sha256: %s: %s\n", argv[1],
                 error.empty() ? "no such file" : error.c_str());
    return 1;
  }
  std::printf("%s  %s\n", hex->c_str(), argv[1]);
  return 0;
}
