#pragma once
// Before the game starts, makes sure every bundle under the content label
// "icerik" is in the content-delivery system's (Assetra's) download cache, so the
// game never stalls on first use: asks how much is still missing, downloads it
// with progress on the loading screen, and reports success or why not. Nothing
// is retried here; the boot flow decides how to go on.
//
// Main thread only: a stepped routine that polls the download once per frame.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zarnovel/routine.hpp"

namespace zarnovel::core {

class IcerikIndirme {
 public:
  // The label downloaded in bulk.
  static constexpr std::string_view Etiket = "icerik";
  // The download band starts at the loading screen's progress, at most this.
  static constexpr float BaslaTavan = 0.4f;
  static constexpr float BitisProgress = 0.7f;

  using Sonuc = std::function<void(bool ok, const std::optional<std::string>& sebep)>;

  // The whole check and download; `sonuc` is called once at the end: true with no
  // reason on success or when there is nothing to do, false with a reason.
  static Routine Indir(Sonuc sonuc);

  // Bytes as MiB with one decimal and " MB": 13107200 -> "12.5 MB".
  static std::string Mb(std::int64_t bayt);
};

}  // namespace zarnovel::core
