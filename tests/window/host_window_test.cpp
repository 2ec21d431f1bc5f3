// The host with its window, as a developer runs it on a desktop.
// gtest first: Xlib's macros (Status, None, Bool) would rename its words.
#include <gtest/gtest.h>
// clang-format off
#include <SDL_image.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/wait.h>
// clang-format on

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "apps/host_fixture.hpp"
#include "kit/child_process.hpp"
#include "kit/temp_dir.hpp"
#include "xvfb.hpp"

namespace zarnovel::host::testing {
namespace {

using namespace std::chrono_literals;

// The window manager's close button: WM_DELETE_WINDOW to every top-level window.
bool CloseWindows(const std::string& display) {
  std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(display.c_str()), XCloseDisplay);
  if (!x) return false;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x.get(), DefaultRootWindow(x.get()), &root, &parent, &children, &count))
    return false;
  const Atom protocols = XInternAtom(x.get(), "WM_PROTOCOLS", False);
  const Atom close = XInternAtom(x.get(), "WM_DELETE_WINDOW", False);
  for (unsigned i = 0; i < count; ++i) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = children[i];
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(close);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.get(), children[i], False, NoEventMask, &e);
  }
  if (children) XFree(children);
  XFlush(x.get());
  return count > 0;
}

TEST(HostWindowTest, ClosingTheWindowEndsTheRunInOrderAndTheScreenshotShowsTheGame) {
  testkit::Xvfb xvfb;
  HostApp app;
  testkit::TempDir out{"zv-host-window"};
  const auto shot = out / "game.png";
  testkit::ChildProcess host(
      HostApp::Command({"--app", app.app().string(), "--data", app.data().string(), "--window",
                        "--screenshot", shot.string(), "--window-size", "640"}),
      out / "output.txt");
  ASSERT_TRUE(testkit::WaitUntil(
      [&] { return host.Output().find("[Zarnovel.Game] başladı") != std::string::npos; },
      60s * kSlowdown))
      << host.Output();
  // A frame or two with the game's screen, then the close button.
  ASSERT_TRUE(testkit::WaitUntil([&] { return CloseWindows(xvfb.display()); }, 10s));
  const auto status = host.Wait(30s * kSlowdown);
  ASSERT_TRUE(status && WIFEXITED(*status)) << host.Output();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << host.Output();
  const std::string output = host.Output();
  EXPECT_NE(output.find("[Zarnovel.Game] durdu"), std::string::npos) << output;

  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> png(IMG_Load(shot.c_str()), SDL_FreeSurface);
  ASSERT_TRUE(png) << IMG_GetError();
  EXPECT_EQ(png->w, 640);
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(png.get(), SDL_PIXELFORMAT_RGBA32, 0);
  ASSERT_TRUE(rgba);
  // The game's felt, in the middle of the window (no seats without a table).
  const auto* p = static_cast<const std::uint8_t*>(rgba->pixels) + (rgba->h * 3 / 4) * rgba->pitch +
                  (rgba->w / 2) * 4;
  EXPECT_NEAR(p[0], 13, 8);
  EXPECT_NEAR(p[1], 56, 8);
  EXPECT_NEAR(p[2], 36, 8);
  SDL_FreeSurface(rgba);
}

// A display that is named but does not answer (a stale forwarded one): found, the
// run stays on the terminal and says why; asked for, the run cannot go on.
TEST(HostWindowTest, ADisplayThatDoesNotAnswer) {
  HostApp app;
  const char* before = std::getenv("DISPLAY");
  const std::string saved = before ? before : "";
  setenv("DISPLAY", ":65000", 1);
  const auto found =
      RunHost({"--app", app.app().string(), "--data", app.data().string(), "--frames", "2"});
  const auto asked = RunHost(
      {"--app", app.app().string(), "--data", app.data().string(), "--frames", "2", "--window"});
  setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(found.code, 0) << found.output;
  EXPECT_NE(found.output.find("[host] no window: no display answers at DISPLAY=:65000; the run "
                              "stays on the terminal"),
            std::string::npos)
      << found.output;
  EXPECT_EQ(asked.code, 1) << asked.output;
  EXPECT_NE(asked.output.find("zarnovel-host: no window: no display answers"), std::string::npos)
      << asked.output;
}

}  // namespace
}  // namespace zarnovel::host::testing
