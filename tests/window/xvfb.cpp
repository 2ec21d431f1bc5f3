/*
 * Starts an Xvfb server as a child process, learns its display number through a pipe and points
 * DISPLAY at it until the object is destroyed.
 */
#include "xvfb.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace zarnovel::testkit {

Xvfb::Xvfb() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("Xvfb: no pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("Xvfb: no fork");
  if (pid_ == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy of the write end closed, a child that dies ends the read at once
  // instead of leaving it to the timeout.
  close(fds[1]);
  // Xvfb writes the display number once it accepts clients.
  std::string number;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    // The destructor does not run when the constructor throws, so the child is stopped and reaped
    // here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
  }
  display_ = ":" + number;
  if (const char* d = std::getenv("DISPLAY")) {
    previous_ = d;
    hadPrevious_ = true;
  }
  setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() {
  if (hadPrevious_)
    setenv("DISPLAY", previous_.c_str(), 1);
  else
    unsetenv("DISPLAY");
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace zarnovel::testkit
