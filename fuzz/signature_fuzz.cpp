// Feeds arbitrary bytes to the signature readers: the Base64 decoder, the point
// decoder, the verifier and the manifest check. None may crash or leak; where a
// reader has a property that must hold for every input, it is checked too.
//
// Input layout: the first byte picks the reader, the rest is its input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/package/ed25519_verify.hpp"
#include "core/package/paket_imza.hpp"
#include "platform/base64.hpp"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zarnovel::core::Ed25519Verify;
  using zarnovel::core::PaketImza;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 4;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());

  switch (mode) {
    case 0: {
      // Strict decoding is canonical: whatever decodes encodes back to itself.
      if (const auto bytes = zarnovel::Base64Decode(text)) {
        Require(zarnovel::Base64Encode(*bytes) == text);
      }
      break;
    }
    case 1: {
      if (input.size() < 32) break;
      const auto point = Ed25519Verify::TryDecode(input.first<32>());
      // A decoded point keeps y as it was written, without the sign bit.
      if (point) {
        Require(std::equal(point->y.begin(), point->y.end() - 1, input.begin()));
        Require(point->y[31] == (input[31] & 0x7f));
      }
      break;
    }
    case 2: {
      if (input.size() < 96) break;
      (void)Ed25519Verify::Verify(input.subspan(96), input.first(64), input.subspan(64, 32));
      break;
    }
    default: {
      // Signature text up to the first NUL, the manifest after it.
      const auto split = text.find('\0');
      if (split == std::string_view::npos) break;
      std::optional<std::string> kod;
      const bool ok = PaketImza::Verify(text.substr(split + 1), text.substr(0, split), kod);
      Require(ok != kod.has_value());
      break;
    }
  }
  return 0;
}
