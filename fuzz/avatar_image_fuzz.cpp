// Feeds arbitrary bytes to the upload's image check and to the stored file name
// rule. Nothing may crash or read out of bounds, and for every input:
//   - the image check accepts exactly the JPEG and PNG signatures of 12+ bytes;
//   - a safe file name is valid UTF-8 of at most 68 UTF-16 units, made of
//     letters, digits, "-", "_" and "." only, never starting with ".", and it
//     ends with an image extension; a safe name is its own safe name.
//
// Input layout: the first byte picks the type the name is made for (odd: PNG),
// the rest is both the image bytes and the file name. Seeds: fuzz/corpus/avatar_image.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "avatar/shell_avatar_service.hpp"
#include "shell/text.hpp"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zarnovel::avatar::ShellAvatarService;
  namespace text = zarnovel::text;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);

  const std::string_view type = ShellAvatarService::ImageType(bytes);
  const bool jpeg = bytes.size() >= 12 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
  const bool png = bytes.size() >= 12 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' &&
                   bytes[3] == 'G' && bytes[4] == '\r' && bytes[5] == '\n' && bytes[6] == 0x1A &&
                   bytes[7] == '\n';
  Require(type == (jpeg ? "image/jpeg" : png ? "image/png" : ""));
  ShellAvatarService service;
  std::string mime = "unchanged";
  Require(service.IsAcceptedImage(bytes, mime) == !type.empty());
  Require(mime == type);

  const std::string_view name(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string forType = data[0] % 2 ? "image/png" : "image/jpeg";
  const std::string safe = ShellAvatarService::SafeFileName(name, forType);
  Require(text::ValidUtf8(safe) == safe);
  Require(!safe.empty() && safe.front() != '.');
  Require(text::Utf16Length(safe) <= 68);
  for (const char32_t cp : text::ToUtf32(safe))
    Require(text::IsLetterOrDigit(cp) || cp == U'-' || cp == U'_' || cp == U'.');
  const std::string lower = text::ToLowerInvariant(safe);
  Require(lower.ends_with(".png") || lower.ends_with(".jpg") || lower.ends_with(".jpeg"));
  // A name that is already safe stays as it is (unless the extension took it past
  // the 64 characters a name keeps).
  if (text::Utf16Length(safe) <= 64)
    Require(ShellAvatarService::SafeFileName(safe, forType) == safe);
  return 0;
}
