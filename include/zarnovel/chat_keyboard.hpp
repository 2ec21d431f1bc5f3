#pragma once
// The height the on-screen keyboard covers, for the table chat. The game calls
// it directly, like the engine calls of zarnovel/engine.hpp: the program that
// loads the module provides it. Main thread only.
//
//   const float px = zarnovel::masa::ChatKlavyeOlcer::YukseklikPx();
//   chatPanel.bottom = px;  // lift the input line above the keyboard

namespace zarnovel::masa {

class ChatKlavyeOlcer {
 public:
  // Android's id of the activity's content view (android.R.id.content).
  static constexpr int ContentId = 16908290;

  // The height of the keyboard's cover over the game's screen, in the engine's
  // screen pixels; 0 while no keyboard shows or nothing can be measured. Measured
  // through Android's views and window insets; the engine's own keyboard area is
  // the answer only when that gives nothing, and for good once it has failed.
  static float YukseklikPx();

  ChatKlavyeOlcer() = delete;
};

}  // namespace zarnovel::masa
