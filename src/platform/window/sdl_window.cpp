#include "platform/window/sdl_window.hpp"

#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zarnovel::platform::window {
namespace {

Uint8 Byte(float v) {
  return static_cast<Uint8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
}

SDL_FRect ToSdl(const PixelRect& r) {
  return {r.x, r.y, r.w, r.h};
}

SDL_Rect ToSdlInt(const PixelRect& r) {
  const int x = static_cast<int>(std::floor(r.x));
  const int y = static_cast<int>(std::floor(r.y));
  return {x, y, static_cast<int>(std::ceil(r.x + r.w)) - x,
          static_cast<int>(std::ceil(r.y + r.h)) - y};
}

}  // namespace

SdlVideo::SdlVideo() {
  // Without this, SDL's software path still goes through the GL driver (llvmpipe,
  // a thread per core) to put the picture on the screen.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  // The shell reads its own signals; SDL must not turn SIGINT into a quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Losing focus is a notification for the game, not a reason to minimise.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    throw std::runtime_error(std::string("no window: ") + SDL_GetError());
  // Without a display SDL falls back to drawing off screen, where nobody sees the
  // window; only someone who asks for that driver gets it.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && !std::getenv("SDL_VIDEODRIVER")) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    const char* display = std::getenv("DISPLAY");
    throw std::runtime_error("no window: no display answers" +
                             (display ? std::string(" at DISPLAY=") + display : std::string()));
  }
  if (TTF_Init() != 0) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw std::runtime_error(std::string("no fonts: ") + TTF_GetError());
  }
  IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
}

SdlVideo::~SdlVideo() {
  IMG_Quit();
  TTF_Quit();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

SdlWindow::SdlWindow(WindowOptions options)
    : options_(std::move(options)), video_(std::make_unique<SdlVideo>()), texts_(nullptr, {}, {}) {
  window_.reset(SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                 SDL_WINDOWPOS_CENTERED, std::max(1, options_.width),
                                 std::max(1, options_.height), SDL_WINDOW_RESIZABLE));
  if (!window_) throw std::runtime_error(std::string("no window: ") + SDL_GetError());
  renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
  if (!renderer_) throw std::runtime_error(std::string("no renderer: ") + SDL_GetError());
  SDL_SetRenderDrawBlendMode(renderer_.get(), SDL_BLENDMODE_BLEND);
  windowFormat_ = SDL_GetWindowPixelFormat(window_.get());
  if (windowFormat_ == SDL_PIXELFORMAT_UNKNOWN) windowFormat_ = SDL_PIXELFORMAT_ARGB8888;
  texts_ = TextCache(renderer_.get(), options_.font.empty() ? BuiltInFont() : options_.font,
                     [this](const std::string& m) { Warn(m); });
}

SdlWindow::~SdlWindow() {
  // Textures go before their renderer, the renderer before its window.
  uploads_.clear();
  pictures_.clear();
  texts_ = TextCache(nullptr, {}, {});
  renderer_.reset();
  window_.reset();
}

void SdlWindow::Warn(const std::string& message) const {
  if (!warned_.emplace(message, true).second) return;
  if (options_.warn)
    options_.warn(message);
  else
    std::fprintf(stderr, "%s\n", message.c_str());
}

ui::Vec2 SdlWindow::Size() const {
  int w = 0;
  int h = 0;
  SDL_GetRendererOutputSize(renderer_.get(), &w, &h);
  return {static_cast<float>(w), static_cast<float>(h)};
}

void SdlWindow::Resize(int width, int height) {
  SDL_SetWindowSize(window_.get(), std::max(1, width), std::max(1, height));
}

std::uint32_t SdlWindow::Id() const {
  return SDL_GetWindowID(window_.get());
}

std::vector<Placed> SdlWindow::LayOut(const ui::Screen& screen) {
  return window::LayOut(screen, Size(), [this](const ui::Text& t, int px, float wrap) {
    const auto r = texts_.Get(t, px, static_cast<int>(wrap));
    return ui::Vec2{static_cast<float>(r.width), static_cast<float>(r.height)};
  });
}

void SdlWindow::Render(const ui::Screen& screen, const Interaction& state) {
  SDL_RenderSetClipRect(renderer_.get(), nullptr);
  SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
  SDL_RenderClear(renderer_.get());
  for (auto& [_, u] : uploads_) u.used = false;
  const auto placed = LayOut(screen);
  clip_ = {};
  for (const auto& p : placed) DrawNode(p, state, placed);
  SDL_RenderSetClipRect(renderer_.get(), nullptr);
  // A texture nobody shows any more (a participant who left) lets go of its pixels.
  std::erase_if(uploads_, [](const auto& u) { return !u.second.used; });
  texts_.EndFrame();
}

void SdlWindow::Present() {
  SDL_RenderPresent(renderer_.get());
}

void SdlWindow::Fill(const PixelRect& r, ui::Color c) {
  if (c.a <= 0) return;
  // Blending costs the software renderer a multiply per pixel even where nothing
  // shows through: an opaque block is written as it is.
  SDL_SetRenderDrawBlendMode(renderer_.get(),
                             Byte(c.a) == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_.get(), Byte(c.r), Byte(c.g), Byte(c.b), Byte(c.a));
  const SDL_FRect rect = ToSdl(r);
  SDL_RenderFillRectF(renderer_.get(), &rect);
}

void SdlWindow::DrawNode(const Placed& p, const Interaction& state,
                         const std::vector<Placed>& all) {
  const auto& node = *p.node;
  if (p.clip.Empty() || p.rect.Empty()) return;
  if (!(p.clip == clip_)) {
    clip_ = p.clip;
    const SDL_Rect c = ToSdlInt(p.clip);
    SDL_RenderSetClipRect(renderer_.get(), &c);
  }
  if (node.image && node.image->enabled) DrawImage(*node.image, p.rect);
  if (node.button) {
    // Held down: darker; not interactable: greyed, as the engine's colour tints do.
    if (state.pressed.lock() == p.node) Fill(p.rect, {0, 0, 0, 0.3f});
    if (!node.button->interactable) Fill(p.rect, {0.5f, 0.5f, 0.5f, 0.5f});
  }
  if (node.text) DrawText(*node.text, p.rect, p.scale);
  if (node.inputField && state.focused.lock() == p.node) DrawCaret(p, all);
}

void SdlWindow::DrawImage(const ui::Image& image, const PixelRect& r) {
  const float fill = image.filledHorizontal ? std::clamp(image.fillAmount, 0.0f, 1.0f) : 1.0f;
  if (fill <= 0) return;
  PixelRect dest = r;
  dest.w *= fill;
  SDL_Texture* texture = nullptr;
  if (image.texture)
    texture = Upload(image.texture);
  else if (image.picture)
    texture = Picture(*image.picture);
  if (!texture) {
    // A broken picture or texture draws as nothing rather than as a wrong block.
    if (!image.texture && !image.picture) Fill(dest, image.color);
    return;
  }
  const bool opaque =
      image.texture && Byte(image.color.a) == 255 && uploads_[image.texture.get()].opaque;
  SDL_SetTextureBlendMode(texture, opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  int tw = 0;
  int th = 0;
  SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th);
  const SDL_Rect src{0, 0, std::max(1, static_cast<int>(std::lround(tw * fill))), th};
  SDL_SetTextureColorMod(texture, Byte(image.color.r), Byte(image.color.g), Byte(image.color.b));
  SDL_SetTextureAlphaMod(texture, Byte(image.color.a));
  const SDL_FRect d = ToSdl(dest);
  SDL_RenderCopyF(renderer_.get(), texture, &src, &d);
}

void SdlWindow::DrawText(const ui::Text& text, const PixelRect& r, float scale) {
  const int px = std::max(1, static_cast<int>(std::lround(text.fontSize * scale)));
  const auto rendered = texts_.Get(text, px, text.wrap ? static_cast<int>(r.w) : 0);
  if (!rendered.texture) return;
  const int a = static_cast<int>(text.alignment);
  const float shareX = static_cast<float>(a % 3) * 0.5f;
  const float shareY = static_cast<float>(a / 3) * 0.5f;
  const auto w = static_cast<float>(rendered.width);
  const auto h = static_cast<float>(rendered.height);
  const SDL_FRect d{r.x + (r.w - w) * shareX, r.y + (r.h - h) * shareY, w, h};
  // The text's own rect bounds it, as the engine's overflow settings would.
  const PixelRect inside = clip_.Intersect(r);
  if (inside.Empty()) return;
  const SDL_Rect c = ToSdlInt(inside);
  SDL_RenderSetClipRect(renderer_.get(), &c);
  SDL_SetTextureColorMod(rendered.texture, Byte(text.color.r), Byte(text.color.g),
                         Byte(text.color.b));
  SDL_SetTextureAlphaMod(rendered.texture, Byte(text.color.a));
  SDL_RenderCopyF(renderer_.get(), rendered.texture, nullptr, &d);
  const SDL_Rect back = ToSdlInt(clip_);
  SDL_RenderSetClipRect(renderer_.get(), &back);
}

void SdlWindow::DrawCaret(const Placed& field, const std::vector<Placed>& all) {
  // After the end of the typed text: the field's child that shows it, else the
  // field's left edge.
  const std::string& typed = field.node->inputField->text();
  float x = field.rect.x + 12 * field.scale;
  float y = field.rect.y + field.rect.h * 0.2f;
  float h = field.rect.h * 0.6f;
  for (const auto& p : all) {
    if (p.node->parent() != field.node.get() || !p.node->text || typed.empty() ||
        p.node->text->text != typed)
      continue;
    const int px = std::max(1, static_cast<int>(std::lround(p.node->text->fontSize * p.scale)));
    const auto r = texts_.Get(*p.node->text, px, 0);
    x = p.rect.x + static_cast<float>(r.width) + 2;
    h = std::min(p.rect.h, static_cast<float>(r.height));
    y = p.rect.y + (p.rect.h - h) * 0.5f;
    break;
  }
  Fill({x, y, std::max(2.0f, 2 * field.scale), h}, {1, 1, 1, 1});
}

SDL_Texture* SdlWindow::Picture(const std::filesystem::path& file) {
  if (auto it = pictures_.find(file); it != pictures_.end()) return it->second.get();
  TextureHandle texture(IMG_LoadTexture(renderer_.get(), file.c_str()));
  if (!texture) Warn("[window] picture " + file.string() + " cannot be drawn: " + IMG_GetError());
  auto* raw = texture.get();
  pictures_.emplace(file, std::move(texture));
  return raw;
}

SDL_Texture* SdlWindow::Upload(const std::shared_ptr<const ITexture>& source) {
  const int w = source->Width();
  const int h = source->Height();
  const auto pixels = source->Pixels();
  if (w <= 0 || h <= 0 ||
      pixels.size() < static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4) {
    Warn("[window] a texture of " + std::to_string(w) + "x" + std::to_string(h) + " with " +
         std::to_string(pixels.size()) + " bytes is not drawn");
    return nullptr;
  }
  auto& u = uploads_[source.get()];
  u.used = true;
  // The same address may be a new texture once the old one is gone.
  const bool same = u.texture && u.source.lock() == source && u.width == w && u.height == h;
  if (same && u.version == source->Version()) return u.texture.get();

  // Camera pictures are opaque. Kept in the window's own format and drawn without
  // blending, the per-frame scaled copy is a plain stretch, and the conversion is
  // paid once per new picture instead of once per frame.
  bool opaque = true;
  for (std::size_t i = 3; i < pixels.size() && opaque; i += 4) opaque = pixels[i] == 255;
  const std::uint32_t format =
      opaque ? windowFormat_ : static_cast<std::uint32_t>(SDL_PIXELFORMAT_ARGB8888);
  if (!same || u.format != format) {
    u.texture.reset(SDL_CreateTexture(renderer_.get(), format, SDL_TEXTUREACCESS_STREAMING, w, h));
    u.source = source;
    u.width = w;
    u.height = h;
    u.format = format;
  }
  if (!u.texture) return nullptr;
  void* target = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(u.texture.get(), nullptr, &target, &pitch) == 0) {
    SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGBA32, pixels.data(), w * 4, format, target, pitch);
    SDL_UnlockTexture(u.texture.get());
  }
  u.version = source->Version();
  u.opaque = opaque;
  return u.texture.get();
}

std::vector<std::uint8_t> SdlWindow::ReadPixels() const {
  const auto size = Size();
  const int w = static_cast<int>(size.x);
  const int h = static_cast<int>(size.y);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  SDL_RenderSetClipRect(renderer_.get(), nullptr);
  if (SDL_RenderReadPixels(renderer_.get(), nullptr, SDL_PIXELFORMAT_RGBA32, out.data(), w * 4) !=
      0)
    out.clear();
  return out;
}

bool SdlWindow::SavePng(const std::filesystem::path& file) const {
  const auto size = Size();
  auto pixels = ReadPixels();
  if (pixels.empty()) {
    Warn(std::string("[window] the window cannot be read: ") + SDL_GetError());
    return false;
  }
  SurfaceHandle surface(SDL_CreateRGBSurfaceWithFormatFrom(
      pixels.data(), static_cast<int>(size.x), static_cast<int>(size.y), 32,
      static_cast<int>(size.x) * 4, SDL_PIXELFORMAT_RGBA32));
  if (!surface || IMG_SavePNG(surface.get(), file.c_str()) != 0) {
    Warn("[window] " + file.string() + " cannot be written: " + IMG_GetError());
    return false;
  }
  return true;
}

}  // namespace zarnovel::platform::window
