#pragma once
// The sample game's table chat, as far as the keyboard goes: it follows the height
// the on-screen keyboard covers, as measured by the shell, and prints it whenever
// it changes (a chat panel would lift its input line by as much).

#include "zarnovel/routine.hpp"

namespace sample {

class SampleChat {
 public:
  SampleChat();
  SampleChat(const SampleChat&) = delete;
  SampleChat& operator=(const SampleChat&) = delete;

 private:
  zarnovel::Routine Follow();

  int shownPx_ = 0;
  zarnovel::FrameRunner runner_;
};

}  // namespace sample
