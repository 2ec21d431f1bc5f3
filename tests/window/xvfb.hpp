#pragma once
// A virtual X display of the test's own: Xvfb picks a free display number and
// says which; DISPLAY points at it while this lives, and the server is stopped
// and reaped after.

#include <sys/types.h>

#include <string>

namespace zarnovel::testkit {

class Xvfb {
 public:
  // Throws std::runtime_error when Xvfb cannot start.
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace zarnovel::testkit
