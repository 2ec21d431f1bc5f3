#pragma once
// The few engine calls a game module makes itself: load its scenes, ask which
// scene is active, write to the engine console, read its letter keys. The program that loads the
// module provides them (it exports its symbols), so a module links against nothing. Main thread
// only, like everything the engine offers.

#include <string>
#include <string_view>

namespace zarnovel::engine {

// Loads a scene at the end of the current frame (at once outside a frame; a load asked
// for while the engine starts up, in IGameApp::Start of a game linked into the program,
// comes at the end of the first frame).
void LoadScene(const std::string& name);
// The active scene's name; "" before the first scene or without a running engine.
std::string ActiveSceneName();
// One line in the engine console.
void Log(std::string_view message);
// Whether the character `key` was typed during this frame (letter keys of a game;
// the host keeps the keys of its own screens, such as the support screen's).
bool KeyTyped(char key);

}  // namespace zarnovel::engine
