#pragma once
// Owning handles for SDL's objects: each goes with its own destroy call.

#include <SDL.h>
#include <SDL_ttf.h>

#include <memory>

namespace zarnovel::platform::window {

template <auto Destroy>
struct SdlDeleter {
  template <typename T>
  void operator()(T* p) const {
    if (p) Destroy(p);
  }
};

using WindowHandle = std::unique_ptr<SDL_Window, SdlDeleter<SDL_DestroyWindow>>;
using RendererHandle = std::unique_ptr<SDL_Renderer, SdlDeleter<SDL_DestroyRenderer>>;
using TextureHandle = std::unique_ptr<SDL_Texture, SdlDeleter<SDL_DestroyTexture>>;
using SurfaceHandle = std::unique_ptr<SDL_Surface, SdlDeleter<SDL_FreeSurface>>;
using FontHandle = std::unique_ptr<TTF_Font, SdlDeleter<TTF_CloseFont>>;

}  // namespace zarnovel::platform::window
