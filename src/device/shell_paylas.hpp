#pragma once
// Sharing a text (an invitation, a table link, a result) through Android's share
// sheet. It only starts the sheet: whether or where the user shared is not known.

#include <optional>
#include <string>

namespace zarnovel::device {

class ShellPaylas {
 public:
  ShellPaylas() = delete;

  // This build always offers sharing.
  static constexpr bool Destekleniyor = true;
  // The sheet's title when none is given.
  static constexpr const char* VarsayilanBaslik = "Paylaş";

  // Opens the share sheet for `metin` (passed on unchanged); a title that is not
  // blank is also the subject. False for a blank text, and on any failure (with a
  // console warning).
  static bool Ac(const std::optional<std::string>& metin, const std::optional<std::string>& baslik);
};

}  // namespace zarnovel::device
