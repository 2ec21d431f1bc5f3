/*
 * Opens the rules library with RTLD_GLOBAL before the game library, so that its symbols are there
 * for the game to bind to; the member order closes them in reverse.
 */
#include "kit/linked_game.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace zarnovel::testkit {

void LinkedSampleGame::Closer::operator()(void* handle) const {
  dlclose(handle);
}

LinkedSampleGame::Handle LinkedSampleGame::Open(const std::filesystem::path& file, int mode) {
  Handle handle(dlopen(file.c_str(), mode));
  // A failed dlopen fails the running test without throwing; the handle stays null, which operator
  // bool shows.
  if (!handle) ADD_FAILURE() << dlerror();
  return handle;
}

LinkedSampleGame::LinkedSampleGame(const std::filesystem::path& sampleDir)
    : rules_(Open(sampleDir / "aot" / "Zarnovel.Rules.dll.bytes", RTLD_NOW | RTLD_GLOBAL)),
      game_(Open(sampleDir / "Zarnovel.Game.dll.bytes", RTLD_NOW | RTLD_LOCAL)) {}

}  // namespace zarnovel::testkit
