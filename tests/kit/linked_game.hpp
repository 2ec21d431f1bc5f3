#pragma once
// The sample game linked into the test program, as a program that names it as a
// needed library has it: its rules module opened globally, the game locally.
// Declare it before the test platform, so that it is closed only after the
// platform is gone and no game code is unmapped while in use.

#include <filesystem>
#include <memory>

namespace zarnovel::testkit {

class LinkedSampleGame {
 public:
  // `sampleDir`: the built sample game's folder (hot/sample).
  explicit LinkedSampleGame(const std::filesystem::path& sampleDir);
  // Both modules are open.
  explicit operator bool() const { return rules_ && game_; }

 private:
  struct Closer {
    void operator()(void* handle) const;
  };
  using Handle = std::unique_ptr<void, Closer>;
  static Handle Open(const std::filesystem::path& file, int mode);

  Handle rules_;
  Handle game_;
};

}  // namespace zarnovel::testkit
