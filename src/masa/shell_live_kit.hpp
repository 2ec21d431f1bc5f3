#pragma once
// The contract's entries to table calls and to the voice-call audio route, as the
// services object hands them to the game.

#include <memory>

#include "zarnovel/livekit.hpp"

namespace zarnovel::masa {

std::unique_ptr<IShellLiveKit> MakeShellLiveKit();
std::unique_ptr<IShellAudioDevice> MakeShellAudioDevice();

}  // namespace zarnovel::masa
