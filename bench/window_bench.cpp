// The window's main-thread cost at the table: four remote cameras of 640x480, their
// pictures made at 30 a second on a thread of their own (as a decoder does) and put
// in front once a frame, the tiles' names, a status bar, buttons and a clipped list
// of 40 lines, drawn with the software renderer at 60 frames a second. A frame's
// work is presenting the textures, drawing the tree and showing it; the pacing sleep
// is not counted. Also the process's CPU time per second of wall time, and its peak
// RSS. Needs a display (bench/run.sh starts Xvfb).
//
//   zarnovel-bench-window [--seconds S] [--cameras N]
// Prints one line: frames, median, p99 and longest frame work in ms, cpu_pct (of one
// core), peak_rss_kib and the renderer's name.
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "platform/desktop/process_memory.hpp"
#include "platform/frame_texture.hpp"
#include "platform/time.hpp"
#include "platform/ui.hpp"
#include "platform/window/sdl_window.hpp"
#include "table_bench_kit.hpp"

using namespace zarnovel;
namespace ui = platform::ui;

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

ui::NodePtr Add(const ui::NodePtr& parent, const char* name, ui::Rect rect, ui::Color color) {
  auto n = parent->AddChild(name);
  n->rect = rect;
  n->image.emplace();
  n->image->color = color;
  return n;
}

ui::NodePtr Label(const ui::NodePtr& parent, ui::Rect rect, std::string text, int size) {
  auto n = parent->AddChild("Label");
  n->rect = rect;
  n->text.emplace();
  n->text->text = std::move(text);
  n->text->fontSize = size;
  n->text->alignment = ui::Alignment::MiddleCenter;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Main-thread cost of drawing the table in the window."};
  double seconds = 10;
  int cameras = 4;
  cli.add_option("--seconds", seconds, "seconds measured");
  cli.add_option("--cameras", cameras, "remote 640x480 cameras shown");
  CLI11_PARSE(cli, argc, argv);

  platform::window::WindowOptions options;
  options.width = 1280;
  options.height = 627;
  platform::window::SdlWindow window(options);

  ui::Screen screen;
  auto root = screen.CreateCanvas("Table", 0, {1920, 940});
  Add(root, "Felt", ui::Rect::Fill(), {0.05f, 0.22f, 0.14f, 1});
  auto bar = Add(root, "Bar", ui::Rect::TopLeft(0, 0, 1920, 96), {0.03f, 0.08f, 0.06f, 1});
  auto status = Label(bar, ui::Rect::Fill(8), "Paket 1.4.0 · misafir", 30);
  auto seats = root->AddChild("Seats");
  seats->rect = ui::Rect::TopLeft(40, 120, 1440, 720);
  seats->grid.emplace();
  seats->grid->cellSize = {460, 345};
  seats->grid->spacing = {30, 30};
  seats->grid->columns = 3;
  std::vector<std::shared_ptr<platform::FrameTexture>> textures;
  for (int i = 0; i < cameras; ++i) {
    auto texture = std::make_shared<platform::FrameTexture>(640, 480);
    textures.push_back(texture);
    auto tile = Add(seats, "Seat", {}, {0.1f, 0.12f, 0.11f, 1});
    Add(tile, "Video", ui::Rect::TopLeft(10, 10, 440, 270), {1, 1, 1, 1})->image->texture = texture;
    Label(tile, ui::Rect::TopLeft(10, 285, 440, 50), "Bot-" + std::to_string(i), 26);
  }
  for (int i = 0; i < 3; ++i) {
    auto b = Add(root, "Button", ui::Rect::TopLeft(1520, 120 + i * 110.0f, 360, 90),
                 {0.2f, 0.35f, 0.6f, 1});
    b->button.emplace();
    Label(b, ui::Rect::Fill(), i == 0 ? "Mikrofon" : i == 1 ? "Kamera" : "Masadan çık", 30);
  }
  auto list = Add(root, "List", ui::Rect::TopLeft(1520, 460, 360, 380), {0.1f, 0.1f, 0.1f, 1});
  list->scrollView.emplace();
  auto content = list->AddChild("Lines");
  content->rect = ui::Rect::TopLeft(0, 0, 360, 1600);
  content->layoutGroup.emplace();
  for (int i = 0; i < 40; ++i)
    Label(content, ui::Rect::TopLeft(0, 0, 360, 40), "[Masa] satır " + std::to_string(i), 22);
  list->scrollView->content = content;
  auto traffic = Label(root, ui::Rect::TopLeft(40, 870, 1840, 56), "", 20);

  // The cameras' thread: 30 pictures a second each.
  std::atomic<bool> running{true};
  std::thread producer([&] {
    std::uint64_t frame = 0;
    auto next = std::chrono::steady_clock::now();
    while (running) {
      for (std::size_t i = 0; i < textures.size(); ++i) {
        platform::DrawTestPattern(textures[i]->BackBuffer(), 640, 480,
                                  static_cast<std::uint32_t>(i + 1), frame);
        textures[i]->PublishBack();
      }
      ++frame;
      next += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(next);
    }
  });

  std::vector<double> work;
  const double start = platform::SteadySeconds();
  const double cpuStart = CpuSeconds();
  double nextFrame = start;
  int second = -1;
  while (platform::SteadySeconds() - start < seconds) {
    const double before = platform::SteadySeconds();
    for (auto& t : textures) t->Present();
    // The traffic line changes once a second, as the game's does.
    const int now = static_cast<int>(before - start);
    if (now != second) {
      second = now;
      traffic->text->text = "[Masa] trafik kbit/s: ↑ ses 64 görüntü 704 · ↓ ses 96 görüntü " +
                            std::to_string(2400 + now) + " · RTT 42 ms";
      status->text->text = "Paket 1.4.0 · misafir · " + std::to_string(now) + " s";
    }
    window.Render(screen);
    window.Present();
    SDL_PumpEvents();
    work.push_back(platform::SteadySeconds() - before);
    nextFrame += 1.0 / 60;
    const double after = platform::SteadySeconds();
    if (nextFrame > after)
      std::this_thread::sleep_for(std::chrono::duration<double>(nextFrame - after));
    else
      nextFrame = after;
  }
  const double wall = platform::SteadySeconds() - start;
  const double cpu = CpuSeconds() - cpuStart;
  running = false;
  producer.join();

  SDL_RendererInfo info{};
  SDL_GetRendererInfo(SDL_GetRenderer(SDL_GetWindowFromID(window.Id())), &info);
  std::printf(
      "frames=%zu median_ms=%.3f p99_ms=%.3f longest_ms=%.3f cpu_pct=%.1f peak_rss_kib=%ld "
      "renderer=%s\n",
      work.size(), bench::Percentile(work, 0.5) * 1e3, bench::Percentile(work, 0.99) * 1e3,
      *std::max_element(work.begin(), work.end()) * 1e3, cpu / wall * 100,
      platform::desktop::PeakRssKib(), info.name ? info.name : "?");
  return 0;
}
