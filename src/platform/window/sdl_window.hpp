#pragma once
// One resizable landscape window with SDL's software renderer, drawing the UI
// tree: every canvas in sort order, scaled to the window, with its images,
// picture files, live textures and texts. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui.hpp"
#include "platform/window/layout.hpp"
#include "platform/window/sdl_handles.hpp"
#include "platform/window/text_cache.hpp"

namespace zarnovel::platform::window {

struct WindowOptions {
  std::string title = "Zarnovel";
  int width = 1280;
  int height = 627;
  std::filesystem::path font;                    // empty: BuiltInFont()
  std::function<void(const std::string&)> warn;  // empty: standard error
};

// What the input has made of the tree, drawn as widget states.
struct Interaction {
  std::weak_ptr<ui::Node> pressed;  // a button held down
  std::weak_ptr<ui::Node> focused;  // the input field typed into
};

// SDL's video and font subsystems for as long as any window lives.
class SdlVideo {
 public:
  SdlVideo();
  ~SdlVideo();
  SdlVideo(const SdlVideo&) = delete;
  SdlVideo& operator=(const SdlVideo&) = delete;
};

class SdlWindow {
 public:
  // Throws std::runtime_error when there is no display or SDL cannot make the window.
  explicit SdlWindow(WindowOptions options = {});
  ~SdlWindow();
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  // The drawing area in pixels.
  ui::Vec2 Size() const;
  void Resize(int width, int height);
  std::uint32_t Id() const;

  // Lays the tree out at the window's size (texts measured as they are drawn).
  std::vector<Placed> LayOut(const ui::Screen& screen);
  // Draws the tree into the back buffer; Present shows it.
  void Render(const ui::Screen& screen, const Interaction& state = {});
  void Present();
  // The back buffer as R, G, B, A bytes, row by row from the top.
  std::vector<std::uint8_t> ReadPixels() const;
  // Writes the back buffer as a PNG; false (with a warning) when that fails.
  bool SavePng(const std::filesystem::path& file) const;

  std::size_t cachedTexts() const { return texts_.size(); }

 private:
  struct Uploaded {
    std::weak_ptr<const ITexture> source;
    TextureHandle texture;
    int width = 0;
    int height = 0;
    std::uint64_t version = 0;
    bool used = false;
    std::uint32_t format = 0;
    bool opaque = false;  // every pixel's alpha is full
  };
  void Warn(const std::string& message) const;
  void DrawNode(const Placed& p, const Interaction& state, const std::vector<Placed>& all);
  void DrawImage(const ui::Image& image, const PixelRect& r);
  void DrawText(const ui::Text& text, const PixelRect& r, float scale);
  void DrawCaret(const Placed& field, const std::vector<Placed>& all);
  SDL_Texture* Picture(const std::filesystem::path& file);
  SDL_Texture* Upload(const std::shared_ptr<const ITexture>& texture);
  void Fill(const PixelRect& r, ui::Color c);

  WindowOptions options_;
  std::unique_ptr<SdlVideo> video_;
  WindowHandle window_;
  RendererHandle renderer_;
  TextCache texts_;
  std::map<std::filesystem::path, TextureHandle> pictures_;  // null: the file did not load
  std::map<const ITexture*, Uploaded> uploads_;
  mutable std::map<std::string, bool> warned_;
  PixelRect clip_;
  std::uint32_t windowFormat_ = SDL_PIXELFORMAT_ARGB8888;
};

}  // namespace zarnovel::platform::window
