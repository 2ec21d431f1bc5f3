#pragma once
// SHA-256 for Assetra: catalogs are hashed whole, bundles piece by piece while
// they stream in from the network thread. OpenSSL's EVP layer underneath.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zarnovel::platform::content {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Update(const char* data, std::size_t size);
  // Lower-case hexadecimal of everything fed so far; the stream cannot be fed afterwards.
  std::string FinalHex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// SHA-256 of `data`, lower-case hexadecimal.
std::string Sha256HexOf(std::string_view data);

}  // namespace zarnovel::platform::content
