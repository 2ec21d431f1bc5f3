#pragma once
#include <stdexcept>

namespace zarnovel::pack {

// A failure of the tool that the user can act on; what() is the message shown.
class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zarnovel::pack
