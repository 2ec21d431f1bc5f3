/*
 * Polls the keyboard height once a frame in a routine the constructor starts, and logs it only on
 * a change.
 */
#include "sample_chat.hpp"

#include <cmath>
#include <string>

#include "zarnovel/chat_keyboard.hpp"
#include "zarnovel/engine.hpp"

namespace sample {

SampleChat::SampleChat() {
  runner_.Start(Follow());
}

zarnovel::Routine SampleChat::Follow() {
  for (;;) {
    // Rounding comes before the comparison: 411.6 and 412.4 both give 412 and print once.
    const int px = static_cast<int>(std::lround(zarnovel::masa::ChatKlavyeOlcer::YukseklikPx()));
    if (px != shownPx_) {
      shownPx_ = px;
      zarnovel::engine::Log(px > 0 ? "[Masa] sohbet klavyesi: " + std::to_string(px) + " px"
                                   : std::string("[Masa] sohbet klavyesi: kapalı"));
    }
    co_await zarnovel::NextFrame();
  }
}

}  // namespace sample
