/*
 * Rasterises each distinct text once into a white texture and hands that texture back while the
 * same request repeats. Get looks the request up by font name, pixel size, wrap width, alignment
 * and string; on a miss it takes a font from Font, renders, and stores the result. EndFrame
 * advances the frame counter that Get stamps on entries and drops the stale ones, so it belongs
 * after a frame's drawing. The cache owns the textures, and a returned pointer lasts only as long
 * as its entry.
 */
#include "platform/window/text_cache.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>

#include "platform/utf8.hpp"

namespace zarnovel::platform::window {

std::filesystem::path BuiltInFont() {
  std::filesystem::path found;
  if (FcConfig* config = FcInitLoadConfigAndFonts()) {
    if (FcPattern* pattern =
            FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans:style=Book"))) {
      FcConfigSubstitute(config, pattern, FcMatchPattern);
      FcDefaultSubstitute(pattern);
      FcResult result = FcResultNoMatch;
      if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
        FcChar8* file = nullptr;
        // The string belongs to the matched pattern, so it is copied into the path before that
        // pattern is destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
          found = reinterpret_cast<const char*>(file);
        FcPatternDestroy(match);
      }
      FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
  }
  // fontconfig answers with its nearest font when DejaVu is missing; only DejaVu
  // has every letter the screens use.
  if (found.filename().string().rfind("DejaVuSans", 0) != 0)
    found = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  return found;
}

TextCache::TextCache(SDL_Renderer* renderer, std::filesystem::path font,
                     std::function<void(const std::string&)> warn)
    : renderer_(renderer), builtIn_(std::move(font)), warn_(std::move(warn)) {}

void TextCache::Warn(const std::string& message) {
  if (warned_.emplace(message, true).second && warn_) warn_(message);
}

TTF_Font* TextCache::Font(const std::string& name, int pixelSize) {
  const auto key = std::make_pair(name, pixelSize);
  // A null handle is a hit too: a font that failed to open is not tried again at that size.
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second.get();
  FontHandle font;
  if (!name.empty()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(name, ec))
      font.reset(TTF_OpenFont(name.c_str(), pixelSize));
  }
  if (!font) font.reset(TTF_OpenFont(builtIn_.c_str(), pixelSize));
  if (!font) Warn("[window] font " + builtIn_.string() + " cannot be opened: " + TTF_GetError());
  auto* raw = font.get();
  fonts_.emplace(key, std::move(font));
  return raw;
}

TextCache::Rendered TextCache::Get(const ui::Text& text, int pixelSize, int wrapWidth) {
  if (text.text.empty() || pixelSize <= 0) return {};
  // Only the horizontal part matters here: 4 % 3 = 1 is centred, and vertical variants share one
  // texture.
  const int align = static_cast<int>(text.alignment) % 3;
  Key key{text.font, pixelSize, wrapWidth, align, text.text};
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second.lastUsed = frame_;
    return {it->second.texture.get(), it->second.width, it->second.height};
  }
  Entry entry;
  entry.lastUsed = frame_;
  if (TTF_Font* font = Font(text.font, pixelSize)) {
    const std::string valid = text::ValidUtf8(text.text);
    // Alignment is state of the shared font, so it is set before each rendering.
    TTF_SetFontWrappedAlign(font, align == 0   ? TTF_WRAPPED_ALIGN_LEFT
                                  : align == 1 ? TTF_WRAPPED_ALIGN_CENTER
                                               : TTF_WRAPPED_ALIGN_RIGHT);
    const SDL_Color white{255, 255, 255, 255};
    // Wrapped rendering also breaks at the text's own line breaks.
    SurfaceHandle surface(TTF_RenderUTF8_Blended_Wrapped(
        font, valid.c_str(), white, static_cast<Uint32>(std::max(0, wrapWidth))));
    if (surface) {
      entry.texture.reset(SDL_CreateTextureFromSurface(renderer_, surface.get()));
      entry.width = surface->w;
      entry.height = surface->h;
      if (entry.texture) SDL_SetTextureBlendMode(entry.texture.get(), SDL_BLENDMODE_BLEND);
    } else {
      Warn(std::string("[window] a text cannot be drawn: ") + TTF_GetError());
    }
  }
  // Read before the move below, which leaves the entry's texture handle null.
  Rendered out{entry.texture.get(), entry.width, entry.height};
  // Failures are stored as well, with a null texture, so they are not rendered again each frame.
  entries_.emplace(std::move(key), std::move(entry));
  return out;
}

void TextCache::EndFrame(int frames) {
  ++frame_;
  const auto keep = static_cast<std::uint64_t>(std::max(1, frames));
  // With 120 frames, an entry last used at frame 10 survives frame 130 and goes at 131. The
  // minimum of 1 keeps whatever the frame just ended has used.
  std::erase_if(entries_, [&](const auto& e) { return frame_ - e.second.lastUsed > keep; });
}

}  // namespace zarnovel::platform::window
