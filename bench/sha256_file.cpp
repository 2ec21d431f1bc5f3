// Prints the package store's SHA-256 of a file, the way `sha256sum` would, so
// run.sh can time it against `openssl dgst -sha256` on the same file.
#include <cstdio>

#include "core/package/paket_depo.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zarnovel-bench-sha256 FILE\n");
    return 2;
  }
  auto hex = zarnovel::core::PaketDepo::Sha256(argv[1]);
  if (!hex) return 1;
  std::printf("%s  %s\n", hex->c_str(), argv[1]);
  return 0;
}
