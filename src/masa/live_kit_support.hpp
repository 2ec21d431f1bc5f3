#pragma once
// What the bridge's pieces share: its console lines, the room platform the host
// installed, and scene objects that tell whether they still exist.

#include <string>
#include <string_view>

#include "masa/live_kit_bridge.hpp"

namespace zarnovel::platform {
class MediaDevices;
}

namespace zarnovel::masa::livekit {

void Log(std::string_view line);
void Warn(std::string_view line);

// The host's room SDK and media devices; throw when the host installed none.
platform::room::RoomSdk& Sdk();
platform::MediaDevices& Media();
platform::MediaDevices* TryMedia();

// A scene object that survives scene loads, as the game's runner does.
LiveKitBridge::SceneObject MakeSceneObject(const std::string& name);
// Destroys it when it still exists.
void DestroySceneObject(const LiveKitBridge::SceneObject& object);

// The engine's real time since start-up and the last frame's unscaled length.
double RealNow();
double UnscaledDelta();

}  // namespace zarnovel::masa::livekit
