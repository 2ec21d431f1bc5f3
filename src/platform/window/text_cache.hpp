#pragma once
// Rendered texts, kept as textures between frames: shaping and rasterising a
// line costs far more than drawing it, and most texts of a screen stay the same
// from one frame to the next. A text is rendered white and tinted when drawn, so
// a colour change costs nothing. Entries not drawn for a while are dropped.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "platform/ui.hpp"
#include "platform/window/sdl_handles.hpp"

namespace zarnovel::platform::window {

// DejaVu Sans as fontconfig finds it, or Debian's own path when fontconfig knows none.
std::filesystem::path BuiltInFont();

class TextCache {
 public:
  struct Rendered {
    SDL_Texture* texture = nullptr;  // null: nothing to draw (empty text)
    int width = 0;
    int height = 0;
  };

  // `font` is the built-in font; a text naming another font file that opens is
  // drawn in that one. A warning goes to `warn` once per problem.
  TextCache(SDL_Renderer* renderer, std::filesystem::path font,
            std::function<void(const std::string&)> warn);

  // The text drawn `pixelSize` high, wrapped at `wrapWidth` pixels (0: not wrapped),
  // its lines aligned as the text asks. Invalid UTF-8 is drawn with U+FFFD.
  Rendered Get(const ui::Text& text, int pixelSize, int wrapWidth);
  // Drops what was not asked for during the last `frames` calls of EndFrame.
  void EndFrame(int frames = 120);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    TextureHandle texture;
    int width = 0;
    int height = 0;
    std::uint64_t lastUsed = 0;
  };
  using Key = std::tuple<std::string, int, int, int, std::string>;
  TTF_Font* Font(const std::string& name, int pixelSize);
  void Warn(const std::string& message);

  SDL_Renderer* renderer_;
  std::filesystem::path builtIn_;
  std::function<void(const std::string&)> warn_;
  std::map<std::pair<std::string, int>, FontHandle> fonts_;
  std::map<Key, Entry> entries_;
  std::map<std::string, bool> warned_;
  std::uint64_t frame_ = 0;
};

}  // namespace zarnovel::platform::window
